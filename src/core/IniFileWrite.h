// Replacing the settings file so that a crash, a full disk or a power cut never leaves a
// truncated file: the new text goes to a temporary file beside it, is flushed to the disk, and
// takes the old file's place in one rename.
#pragma once

#include <filesystem>
#include <string_view>

// True when the target now holds exactly the bytes. On false the target is as it was and no
// temporary file is left behind. A symbolic link is written through to the file it names; the
// file keeps its mode; a read-only file is not replaced (false).
bool IniWriteFileAtomic(const std::filesystem::path& target, std::string_view bytes);

// The file a path names once symbolic links are followed (the path itself when it is none).
std::filesystem::path IniResolveLinks(const std::filesystem::path& target);

// The temporary file used for the target (its name with ".tmp" added, in the same folder).
std::filesystem::path IniTempPath(const std::filesystem::path& target);
