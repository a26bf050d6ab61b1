// A plant standing at 14:03:07 on 21 December 2026, logging into a fresh folder.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/Plant.h"
#include "support/RecordingDisplay.h"
#include "support/TempDir.h"
#include "support/FixedClock.h"

// Each test gets its own Plant, wired to a recording display and a settable clock, with both log
// file names inside a temporary folder. The Log subfolder is not created here, so the first write
// has to make it.
class LogFixture : public ::testing::Test {
protected:
    LogFixture() : clock(LocalTime{2026, 12, 21, 14, 3, 7}) {
        p.display = &display;
        p.clock = &clock;
        p.ProgramDir = dir.path();
        p.ProgVar.LogInfo_FileName = (dir.path() / "Log" / "21_12_2026__14_03_07.log").string();
        p.ProgVar.LogTermo_FileName = (dir.path() / "Log" / "Termo_21_12_2026__14_03_07.log").string();
    }
    std::string InfoFile() const { return ReadFileBytes(p.ProgVar.LogInfo_FileName); }
    std::string TermoFile() const { return ReadFileBytes(p.ProgVar.LogTermo_FileName); }

    static constexpr const char* kBom = "\xEF\xBB\xBF";
    // Declared before p, so these outlive the Plant, which keeps pointers to clock and display.
    TempDir dir;
    FixedClock clock;
    RecordingDisplay display;
    Plant p;
};
