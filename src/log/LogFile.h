// Appending one line to a log file, one implementation file per platform.
#pragma once

#include <filesystem>
#include <string_view>

namespace log_platform {

// Appends `bytes` to the file, creating it; `bomIfEmpty` goes first when the file is empty.
// Only a plain file is written: a pipe, a device or a folder in its place is refused without
// waiting for a reader. The text is written whole or not at all: a write cut short (a full
// disk) is undone, so the next line never starts in the middle of this one. True when all of
// it reached the file.
bool AppendWhole(const std::filesystem::path& file, std::string_view bomIfEmpty, std::string_view bytes);

}  // namespace log_platform
