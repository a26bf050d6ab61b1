// The file-system calls behind IniWriteFileAtomic, one implementation file per platform.
#pragma once

#include <filesystem>
#include <string_view>

namespace ini_platform {

struct File;

// Creates (or empties) the file for writing; nullptr on failure.
File* Create(const std::filesystem::path& p);
// Writes all of the bytes; false on any error.
bool Write(File* f, std::string_view bytes);
// Flushes the file to the disk and closes it; false when either fails (it is closed anyway).
bool SyncClose(File* f);
// Closes without flushing.
void Close(File* f);
// Puts from in the place of to in one step (to may exist); makes the change durable.
bool Replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace ini_platform
