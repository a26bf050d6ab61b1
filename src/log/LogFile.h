// Appending lines to a log file, one implementation file per platform.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Outside the namespace: the tests' stand-in layer (tests/support/FileFaults) shares it.
struct LogAppended {
    size_t lines = 0;   // how many of the lines reached the file whole, counted from the first
    bool link = false;  // the file's name is a symbolic link (or a Windows reparse point): refused
};

namespace log_platform {

// Appends `lines` (each with its line end) to the file in one open, write and close, creating
// it; `bomIfEmpty` goes first when the file is empty. Only a plain file is written: a pipe, a
// device or a folder in its place is refused without waiting for a reader, and a link is not
// followed (its target may be any file outside the program's folder). A write cut short (a
// full disk) is taken back to the end of the last whole line, so the next line never starts
// in the middle of one.
LogAppended AppendLines(const std::filesystem::path& file, std::string_view bomIfEmpty,
                        const std::vector<std::string>& lines);

}  // namespace log_platform
