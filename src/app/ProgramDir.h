// Where the program keeps Setting.ini, Log, График and ports: beside the executable, as on
// Windows (portable layout); a per-user data folder when that folder is not writable.
#pragma once

#include <filesystem>

// True when a file can be created in the folder.
bool FolderWritable(const std::filesystem::path& dir);
// exeDir when writable, else fallback (created when missing).
std::filesystem::path ChooseProgramDir(const std::filesystem::path& exeDir, const std::filesystem::path& fallback);
