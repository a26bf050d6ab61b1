// The file-system calls behind IniWriteFileAtomic, one implementation file per platform.
#pragma once

#include <filesystem>
#include <string_view>

namespace ini_platform {

struct File;

// Creates (or empties) the file for writing; nullptr on failure.
File* Create(const std::filesystem::path& p);
// True when the file exists and may not be written: no write permission for this process, or
// (as root, whom permissions do not stop) no write bit at all; the read-only attribute on
// Windows.
bool ReadOnly(const std::filesystem::path& p);
// Gives the new file the mode (and, where permitted, the owner) of the file it will replace;
// nothing when that file does not exist.
void KeepAttributes(File* f, const std::filesystem::path& replaced);
// Writes all of the bytes; false on any error.
bool Write(File* f, std::string_view bytes);
// Flushes the file to the disk and closes it; false when either fails (it is closed anyway).
bool SyncClose(File* f);
// Closes without flushing.
void Close(File* f);
// Puts from in the place of to in one step (to may exist); makes the change durable.
bool Replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace ini_platform
