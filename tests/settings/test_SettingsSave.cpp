#include <gtest/gtest.h>

#include <filesystem>
#include <vector>
#ifdef _WIN32
// Permission bits cannot make a file unreadable on Windows (none only sets the read-only
// attribute): the unreadable-file case takes the stand-in branch, as for root.
static int geteuid() { return 0; }
#else
#include <unistd.h>
#endif

#include "SettingsFixture.h"
#include "support/FileFaults.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSaveFailed = "Не удалось сохранить настройки в файле";

// Runs control ticks (the deferred save comes first in each); a change may follow the save
// step of a tick. Returns the ticks during which the file was written.
class DeferredSave : public SettingsFixture {
protected:
    std::vector<int> RunTicks(int from, int to, const std::vector<int>& changeTicks) {
        std::vector<int> written;
        for (int tick = from; tick <= to; ++tick) {
            DeferredSaveStep(p);
            if (fs::exists(IniPath())) {
                written.push_back(tick);
                fs::remove(IniPath());
            }
            for (int c : changeTicks) {
                if (c == tick) {
                    ++p.Settings.d3_Limit;
                    ScheduleSave(p);
                }
            }
        }
        return written;
    }
};

TEST_F(DeferredSave, ChangeIsWrittenOnTheEleventhTick) {
    EXPECT_EQ(RunTicks(1, 40, {3}), std::vector<int>{14});
    EXPECT_EQ(p.SaveCountdown, 11);  // idle until the next change
}

TEST_F(DeferredSave, SecondChangeWithinTheWaitPostponesTheOneWrite) {
    EXPECT_EQ(RunTicks(1, 40, {3, 8}), std::vector<int>{19});
}

TEST_F(DeferredSave, ShutDownWritesAPendingChange) {
    RunTicks(1, 5, {2});
    SavePendingSettings(p);
    EXPECT_NE(IniBytes().find("d3_Limit = 801\r\n"), std::string::npos);
    fs::remove(IniPath());
    EXPECT_TRUE(RunTicks(6, 30, {}).empty());  // the shut-down save was the save

    // A countdown of exactly 10 is still pending.
    p.SaveCountdown = 10;
    SavePendingSettings(p);
    EXPECT_TRUE(fs::exists(IniPath()));
}

TEST_F(DeferredSave, AFailedSaveStaysPendingForTheNextTryAndForShutDown) {
    // A folder in the temporary file's way makes every save fail.
    fs::create_directories(dir / "Setting.ini.tmp" / "blocker");
    EXPECT_TRUE(RunTicks(1, 14, {3}).empty());  // the try at tick 14 failed
    EXPECT_EQ(display.LogTexts(), std::vector<std::string>{kSaveFailed});
    EXPECT_LE(p.SaveCountdown, 10);
    fs::remove_all(dir / "Setting.ini.tmp");
    SavePendingSettings(p);  // closing the program now still writes the change
    EXPECT_NE(IniBytes().find("d3_Limit = 801\r\n"), std::string::npos);
}

TEST_F(DeferredSave, EverySaveTheOperatorAskedForSaysItFailedWhileTheRetriesStayQuiet) {
    fs::create_directories(dir / "Setting.ini.tmp" / "blocker");
    RunTicks(1, 14, {3});
    ASSERT_EQ(display.LogTexts(), std::vector<std::string>{kSaveFailed});  // the streak's warning
    RunTicks(15, 40, {});                                                  // two retries
    EXPECT_EQ(display.LogTexts().size(), 1u) << "the program's own retries are quiet";
    for (size_t press = 1; press <= 2; ++press) {  // OK or Apply pressed twice
        EXPECT_FALSE(SaveSettings(p));
        EXPECT_EQ(display.LogTexts(), std::vector<std::string>(1 + press, kSaveFailed));
    }
    RunTicks(41, 70, {});
    SavePendingSettings(p);
    EXPECT_EQ(display.LogTexts().size(), 3u) << "nor is the shut-down's save of the pending change";
}

TEST_F(DeferredSave, NoChangeNoWrite) {
    EXPECT_TRUE(RunTicks(1, 40, {}).empty());
    SavePendingSettings(p);
    EXPECT_FALSE(fs::exists(IniPath()));
}

class AtomicSave : public SettingsFixture {
protected:
    const std::string kOld = "\xEF\xBB\xBF\r\n[Logic]\r\nPerformance = 1234\r\n";
    void SetUp() override {
        WriteIni(kOld);
        p.Settings.Performance = 5678;
    }
    void ExpectFailedSaveKeptOldFile() {
        EXPECT_EQ(IniBytes(), kOld);
        EXPECT_FALSE(fs::exists(dir / "Setting.ini.tmp"));
        ASSERT_EQ(display.logLines.size(), 1u);
        EXPECT_EQ(display.logLines[0].line, std::string("[14:03:07]  ") + kSaveFailed);
        EXPECT_EQ(display.logLines[0].level, LogWarn);
    }
};

TEST_F(AtomicSave, FailureAfterPartOfTheTextLeavesTheOldFileWhole) {
    const size_t full = SettingsToIni(p.Settings).size();
    for (size_t failAfter : {size_t(0), size_t(5), full / 2, full - 1}) {
        SCOPED_TRACE(failAfter);
        display.Clear();
        p.SettingsSaveFailing = 0;  // each as the first failure of a streak
        file_faults::SettingsWritesFailAfter fault(failAfter);
        EXPECT_FALSE(SaveSettings(p));
        ExpectFailedSaveKeptOldFile();
    }
    // The settings in memory reach the file with the next save that works.
    display.Clear();
    file_faults::SettingsWritesFailAfter fault(full);
    EXPECT_TRUE(SaveSettings(p));
    EXPECT_EQ(IniBytes(), SettingsToIni(p.Settings));
    EXPECT_EQ(display.LogTexts(), std::vector<std::string>{"Настройки сохранены в файле"});
}

TEST_F(AtomicSave, TemporaryFileThatCannotBeMadeLeavesTheOldFileWhole) {
    fs::create_directories(dir / "Setting.ini.tmp" / "blocker");
    EXPECT_FALSE(SaveSettings(p));
    EXPECT_EQ(IniBytes(), kOld);
    ASSERT_EQ(display.logLines.size(), 1u);
    EXPECT_EQ(display.LogTexts()[0], kSaveFailed);
}

TEST_F(AtomicSave, MissingProgramFolderIsReported) {
    p.ProgramDir = dir / "gone";
    EXPECT_FALSE(SaveSettings(p));
    EXPECT_EQ(display.LogTexts(), std::vector<std::string>{kSaveFailed});
    EXPECT_FALSE(fs::exists(dir / "gone"));
}

TEST_F(AtomicSave, AFileThatCouldNotBeReadIsNeverReplacedWithDefaults) {
    if (geteuid() != 0) {
        fs::permissions(IniPath(), fs::perms::none);
        LoadSettings(p);
        EXPECT_EQ(p.SettingsFileUnreadable, 1);
        EXPECT_EQ(p.Settings.Performance, 1000);  // runs on the defaults
        fs::permissions(IniPath(), fs::perms::owner_read | fs::perms::owner_write);
    } else {
        p.SettingsFileUnreadable = 1;  // root reads anything: stand in for the load
    }
    EXPECT_FALSE(SaveSettings(p));
    EXPECT_EQ(IniBytes(), kOld);
    EXPECT_EQ(display.LogTexts(), std::vector<std::string>{kSaveFailed});
}

TEST_F(AtomicSave, LeftoverTemporaryFileIsReplaced) {
    WriteFileBytes(dir / "Setting.ini.tmp", std::string(100000, 'x'));
    EXPECT_TRUE(SaveSettings(p));
    EXPECT_EQ(IniBytes(), SettingsToIni(p.Settings));
    EXPECT_FALSE(fs::exists(dir / "Setting.ini.tmp"));
}

}  // namespace
