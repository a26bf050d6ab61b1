// Where the program keeps Setting.ini, Log, График and ports: beside the executable, as on
// Windows (portable layout); a per-user data folder when that folder is not writable.
#pragma once

#include <filesystem>

class QString;

// True when a file can be created in the folder.
bool FolderWritable(const std::filesystem::path& dir);
// True for a program installed into a system's (or a prefix's) bin folder: its menu entry
// stands in ../share/applications. Such a folder is never the program folder, even for root,
// who could write into /usr/bin.
bool InstalledLayout(const std::filesystem::path& exeDir);
// exeDir when writable and not an installed layout, else fallback (created when missing).
std::filesystem::path ChooseProgramDir(const std::filesystem::path& exeDir, const std::filesystem::path& fallback);
// The same with the per-user data folder that Qt names for the program (AppDataLocation) as
// the fallback: the controller's choice, and the supervisor's for it.
std::filesystem::path ProgramDirFor(const std::filesystem::path& exeDir);

// A Qt path as a filesystem path, UTF-8 on every platform.
std::filesystem::path PathFromQt(const QString& s);
