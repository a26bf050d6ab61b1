// A plant whose program folder is a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/Plant.h"
#include "core/Settings.h"
#include "log/Log.h"
#include "support/RecordingDisplay.h"
#include "support/TempDir.h"
#include "support/FixedClock.h"

// Wires one Plant to a recording display and a fixed clock, so tests save and load real files with
// repeatable results.
class SettingsFixture : public ::testing::Test {
protected:
    SettingsFixture() {
        p.ProgramDir = dir.path();
        p.display = &display;
        p.clock = &clock;
        p.report = &LogMessage;
    }
    std::filesystem::path IniPath() const { return dir.path() / "Setting.ini"; }
    std::string IniBytes() const { return ReadFileBytes(IniPath()); }
    void WriteIni(const std::string& bytes) { WriteFileBytes(IniPath(), bytes); }

    // Declaration order matters: p comes last and is destroyed first, so its display and clock
    // pointers stay valid for its whole life.
    TempDir dir;
    RecordingDisplay display;
    FixedClock clock{LocalTime{2026, 12, 21, 14, 3, 7}};
    Plant p;
};
