// The settings file as operators leave it: a program folder they cannot write, files saved by
// Windows editors, a file made read-only or kept elsewhere behind a link, a save that keeps
// failing, a stray huge file. Permissions are real: as root the case runs as "nobody".
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/Plant.h"
#include "core/Settings.h"
#include "log/Log.h"
#include "support/RecordingDisplay.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"
#include "support/FixedClock.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSaveFailed = "Не удалось сохранить настройки в файле";
constexpr const char* kSavedAgain = "Настройки сохранены в файле";

// What the operator wrote: a throughput, a sensor on role 3 and a Russian comment.
const std::string kText =
    "; Настройки установки\r\n"
    "[Logic]\r\nPerformance = 1234\r\n"
    "[Sensor]\r\nNumPort = 1\r\nSensorsCount = 1\r\nID_1 = 2882400296\r\nUse_1 = 3\r\n";

std::string Utf16(const std::string& utf8, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp = c;
        size_t n = 1;
        if (c >= 0xE0) {
            cp = c & 0x0F;
            n = 3;
        } else if (c >= 0xC0) {
            cp = c & 0x1F;
            n = 2;
        }
        for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += n;
        const char hi = static_cast<char>(cp >> 8), lo = static_cast<char>(cp & 0xFF);
        out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}

struct Folders {
    fs::path exe;   // the program's own folder
    fs::path user;  // the per-user folder that stands in when exe cannot be written
};

struct Outcome {
    Folders f;
    fs::path inUse;  // Setting.ini of the folder the program runs in
    SettingsLoadResult loaded;
    std::string before;  // bytes of the operator's file before the program started
};

struct FileCase {
    const char* what;
    // The folders as the operator left them (both exist and are empty when this runs).
    std::function<void(const Folders&)> prepare;
    bool perUser;      // the program folder is not writable: the program runs in the per-user one
    int failingTries;  // the first so many saves fail (the temporary file cannot be made)
    // What is in force after loading.
    int32_t performance;
    size_t sensors;
    bool warned;  // loading found a file it could not read
    // After a threshold change and the deferred saves.
    bool saved;
    std::vector<std::string> log;
    std::function<void(const Outcome&)> check;  // what became of the files
};

void Write(const fs::path& p, const std::string& bytes) { WriteFileBytes(p, bytes); }
void Mode(const fs::path& p, fs::perms m) { fs::permissions(p, m); }

TEST(SettingsFiles, WhatOperatorsDoToTheFile) {
    if (RanUnprivileged()) return;
    const fs::perms kReadOnlyDir = fs::perms::owner_read | fs::perms::owner_exec;
    const fs::perms kReadOnlyFile = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const std::string kHuge = kText + std::string(3u << 20, ';') + "\r\n";

    const FileCase cases[] = {
        {"read-only program folder: its file is read and copied to the per-user folder",
         [&](const Folders& f) { Write(f.exe / "Setting.ini", kText); Mode(f.exe, kReadOnlyDir); },
         true,
         0,
         1234,
         1,
         false,
         true,
         {},
         [](const Outcome& r) {
             EXPECT_EQ(r.loaded.copiedFrom, r.f.exe / "Setting.ini");
             EXPECT_EQ(ReadFileBytes(r.f.exe / "Setting.ini"), r.before);  // left alone
         }},
        {"read-only program folder without a file: the defaults are written to the per-user folder",
         [&](const Folders& f) { Mode(f.exe, kReadOnlyDir); },
         true,
         0,
         1000,
         0,
         false,
         true,
         {},
         [](const Outcome& r) {
             EXPECT_TRUE(r.loaded.created);
             EXPECT_FALSE(fs::exists(r.f.exe / "Setting.ini"));
         }},
        {"read-only program folder whose file cannot be read: defaults, and no copy shadows it",
         [&](const Folders& f) {
             Write(f.exe / "Setting.ini", kText);
             Mode(f.exe / "Setting.ini", fs::perms::none);
             Mode(f.exe, kReadOnlyDir);
         },
         true,
         0,
         1000,
         0,
         true,
         false,
         {kSaveFailed},
         [](const Outcome& r) { EXPECT_FALSE(fs::exists(r.f.user / "Setting.ini")); }},
        {"UTF-16 little-endian (Notepad's Unicode)", [&](const Folders& f) { Write(f.exe / "Setting.ini", Utf16(kText, false)); }, false, 0, 1234, 1, false, true, {}, [](const Outcome& r) { EXPECT_EQ(SettingsFromIni(ReadFileBytes(r.inUse)).Sensors.size(), 1u); }},
        {"UTF-16 big-endian", [&](const Folders& f) { Write(f.exe / "Setting.ini", Utf16(kText, true)); }, false, 0, 1234, 1, false, true, {}, [](const Outcome& r) { EXPECT_EQ(SettingsFromIni(ReadFileBytes(r.inUse)).Performance, 1234); }},
        {"UTF-8 without byte-order mark", [&](const Folders& f) { Write(f.exe / "Setting.ini", kText); }, false, 0, 1234, 1, false, true, {}, nullptr},
        {"read-only file: never replaced",
         [&](const Folders& f) { Write(f.exe / "Setting.ini", kText); Mode(f.exe / "Setting.ini", kReadOnlyFile); },
         false,
         0,
         1234,
         1,
         false,
         false,
         {kSaveFailed},
         [&](const Outcome& r) {
             EXPECT_EQ(ReadFileBytes(r.inUse), r.before);
             EXPECT_EQ(fs::status(r.inUse).permissions(), kReadOnlyFile);
         }},
        {"symbolic link: the file behind it is written, the link and the mode stay",
         [&](const Folders& f) {
             fs::create_directory(f.exe / "kept");
             Write(f.exe / "kept" / "Setting.ini", kText);
             Mode(f.exe / "kept" / "Setting.ini", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
             fs::create_symlink(fs::path("kept") / "Setting.ini", f.exe / "Setting.ini");
         },
         false,
         0,
         1234,
         1,
         false,
         true,
         {},
         [](const Outcome& r) {
             EXPECT_TRUE(fs::is_symlink(fs::symlink_status(r.inUse)));
             EXPECT_NE(ReadFileBytes(r.f.exe / "kept" / "Setting.ini").find("d4_Limit = 777"), std::string::npos);
             EXPECT_EQ(fs::status(r.f.exe / "kept" / "Setting.ini").permissions(),
                       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
             EXPECT_FALSE(fs::exists(r.f.exe / "Setting.ini.tmp"));
         }},
        {"a save that keeps failing: one warning for the streak, one line when it works again",
         [&](const Folders& f) { Write(f.exe / "Setting.ini", kText); },
         false,
         5,
         1234,
         1,
         false,
         true,
         {kSaveFailed, kSavedAgain},
         nullptr},
        {"a file too large to read whole: defaults, never replaced",
         [&](const Folders& f) { Write(f.exe / "Setting.ini", kHuge); },
         false,
         0,
         1000,
         0,
         true,
         false,
         {kSaveFailed},
         [](const Outcome& r) { EXPECT_EQ(fs::file_size(r.inUse), r.before.size()); }},
    };

    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Outcome r;
        r.f = {dir / "program", dir / "user"};
        fs::create_directory(r.f.exe);
        fs::create_directory(r.f.user);
        c.prepare(r.f);
        const fs::path folder = c.perUser ? r.f.user : r.f.exe;
        r.inUse = folder / "Setting.ini";
        r.before = ReadFileBytes(r.f.exe / "Setting.ini");

        RecordingDisplay display;
        FixedClock clock{LocalTime{2026, 12, 22, 4, 32, 49}};
        Plant p;
        p.display = &display;
        p.clock = &clock;
        p.report = &LogMessage;
        p.ProgramDir = folder;
        r.loaded = LoadSettings(p, c.perUser ? r.f.exe : fs::path());
        EXPECT_EQ(p.Settings.Performance, c.performance);
        EXPECT_EQ(p.Settings.Sensors.size(), c.sensors);
        EXPECT_EQ(!r.loaded.warning.empty(), c.warned) << r.loaded.warning;

        // A threshold changed in the main window; the deferred save tries every eleven ticks.
        const fs::path blocker = folder / "Setting.ini.tmp" / "blocker";
        if (c.failingTries > 0) fs::create_directories(blocker);
        p.Settings.d4_Limit = 777;
        ScheduleSave(p);
        for (int attempt = 0; attempt <= c.failingTries; ++attempt) {
            if (attempt == c.failingTries) fs::remove_all(folder / "Setting.ini.tmp");
            for (int tick = 0; tick < 11; ++tick) DeferredSaveStep(p);
        }
        EXPECT_EQ(ReadFileBytes(r.inUse).find("d4_Limit = 777") != std::string::npos, c.saved);
        EXPECT_EQ(display.LogTexts(), c.log);
        if (c.check) c.check(r);
    }
}

}  // namespace
