// Where the program keeps Setting.ini, Log, График and ports: beside the executable, as on
// Windows (portable layout); a per-user data folder when that folder is not writable.
#pragma once

#include <filesystem>

// True when a file can be created in the folder.
bool FolderWritable(const std::filesystem::path& dir);
// True for a program installed into a system's (or a prefix's) bin folder: its menu entry
// stands in ../share/applications. Such a folder is never the program folder, even for root,
// who could write into /usr/bin.
bool InstalledLayout(const std::filesystem::path& exeDir);
// exeDir when writable and not an installed layout, else fallback (created when missing).
std::filesystem::path ChooseProgramDir(const std::filesystem::path& exeDir, const std::filesystem::path& fallback);
