// Paths travel as UTF-8 strings (settings, the crash snapshot, the remote link's files): the
// conversion keeps Cyrillic folder names intact on Windows, where path::string() is the ANSI
// code page.
#pragma once

#include <filesystem>
#include <string>

inline std::string Utf8Path(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

inline std::filesystem::path PathFromUtf8(const std::string& s) {
    return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

// A file named in the settings: as written when absolute, else in the program folder.
inline std::filesystem::path InProgramDir(const std::filesystem::path& programDir, const std::string& name) {
    const std::filesystem::path f = PathFromUtf8(name);
    return f.is_absolute() ? f : programDir / f;
}
