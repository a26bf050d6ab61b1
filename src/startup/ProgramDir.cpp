/*
 * Picks the folder for the program's data: the executable's own folder if it is not an installed
 * layout and a trial file can be created there, else the per-user fallback.
 */
#include "startup/ProgramDir.h"

#include <QStandardPaths>
#include <QString>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "core/Utf8Path.h"

bool FolderWritable(const std::filesystem::path& dir) {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return false;
    std::random_device rd;
    // The random suffix makes it unlikely that the probe truncates an existing file or meets
    // another process's probe.
    auto probe = dir / (".write_probe_" + std::to_string(rd()));
    {
        std::ofstream f(probe, std::ios::binary);
        if (!f) return false;
    }
    // The stream is closed by now; Windows would refuse to delete the file while it is open.
    std::filesystem::remove(probe, ec);
    return true;
}

bool InstalledLayout(const std::filesystem::path& exeDir) {
    std::error_code ec;
    return exeDir.filename() == "bin" &&
           std::filesystem::is_regular_file(exeDir.parent_path() / "share" / "applications" / "stillctl.desktop", ec);
}

std::filesystem::path ChooseProgramDir(const std::filesystem::path& exeDir, const std::filesystem::path& fallback) {
    if (!InstalledLayout(exeDir) && FolderWritable(exeDir)) return exeDir;
    std::error_code ec;
    // A failure here is not reported: the fallback is returned even if it could not be created.
    std::filesystem::create_directories(fallback, ec);
    return fallback;
}

std::filesystem::path ProgramDirFor(const std::filesystem::path& exeDir) {
    return ChooseProgramDir(exeDir, PathFromQt(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)));
}

std::filesystem::path PathFromQt(const QString& s) { return PathFromUtf8(s.toStdString()); }
