// Settings saves on the saver thread, with the disk's flush hung where a case needs it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "SettingsFixture.h"
#include "core/SettingsSaver.h"
#include "support/FileFaults.h"

namespace {

using namespace std::chrono_literals;

class SavedByTheSaver : public SettingsFixture {
protected:
    SavedByTheSaver() {
        EXPECT_TRUE(saver.Start());
        p.settingsSaver = &saver;
    }
    ~SavedByTheSaver() override { file_faults::SettingsSync().Open(); }
    // What the main thread does when the saver says a save is done.
    void Finish() {
        ASSERT_TRUE(saver.WaitIdle(10s));
        FinishSettingsSaves(p);
    }
    bool Holds(const std::string& keyLine) const { return IniBytes().find(keyLine) != std::string::npos; }

    SettingsSaver saver;
};

TEST_F(SavedByTheSaver, WritesWhatTheSynchronousSaveWrites) {
    p.Settings.d4_Limit = 777;
    ASSERT_TRUE(SaveSettings(p));
    Finish();
    EXPECT_EQ(IniBytes(), SettingsToIni(p.Settings));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Setting.ini.tmp"));
    EXPECT_TRUE(display.logLines.empty());
}

TEST_F(SavedByTheSaver, WhileAFlushHangsTheNewestOfTheSavesAskedForFollowsIt) {
    Gate& fsync = file_faults::SettingsSync();
    fsync.Close();
    const int before = fsync.Arrived();
    p.Settings.d1_Limit = 501;
    SaveSettings(p);
    ASSERT_TRUE(fsync.WaitArrived(before + 1));
    // The main thread goes on; two more changes are saved meanwhile.
    p.Settings.d1_Limit = 502;
    SaveSettings(p);
    p.Settings.d1_Limit = 503;
    SaveSettings(p);
    EXPECT_FALSE(std::filesystem::exists(IniPath()));  // the old file (none) stays until the rename
    fsync.Open();
    Finish();
    EXPECT_TRUE(Holds("d1_Limit = 503"));
    EXPECT_EQ(fsync.Arrived(), before + 2);  // 502 was never written: 503 holds it
}

TEST_F(SavedByTheSaver, AFailedDeferredSaveWarnsOnceStaysPendingAndIsSavedWhenTheFolderIsBack) {
    const auto good = p.ProgramDir;
    p.ProgramDir = dir.path() / "gone";  // nothing can be created there
    ScheduleSave(p);
    for (int tick = 0; tick < 11; ++tick) DeferredSaveStep(p);
    Finish();
    EXPECT_EQ(display.LogTexts(), std::vector<std::string>{"Не удалось сохранить настройки в файле"});
    EXPECT_EQ(p.SaveCountdown, 0);  // pending again: the next try in eleven ticks
    for (int tick = 0; tick < 11; ++tick) DeferredSaveStep(p);
    Finish();
    EXPECT_EQ(display.logLines.size(), 1u);  // the retry failed silently
    p.ProgramDir = good;
    for (int tick = 0; tick < 11; ++tick) DeferredSaveStep(p);
    Finish();
    EXPECT_EQ(display.LogTexts().back(), "Настройки сохранены в файле");
    EXPECT_GT(p.SaveCountdown, 10);
    EXPECT_EQ(IniBytes(), SettingsToIni(p.Settings));
}

TEST_F(SavedByTheSaver, AFailedSaveTheOperatorAskedForIsToldEvenWhenMergedWithARetry) {
    p.ProgramDir = dir.path() / "gone";
    ScheduleSave(p);
    for (int tick = 0; tick < 11; ++tick) DeferredSaveStep(p);
    Finish();
    ASSERT_EQ(display.LogTexts().size(), 1u);
    // With the flush of a working save hung, the program's retry and then the operator's Apply
    // queue up behind it and are merged into one save, which fails.
    Gate& fsync = file_faults::SettingsSync();
    const auto good = p.ProgramDir;
    p.ProgramDir = dir.path();
    fsync.Close();
    const int before = fsync.Arrived();
    SaveSettings(p);  // reaches the disk and hangs in the flush
    ASSERT_TRUE(fsync.WaitArrived(before + 1));
    p.ProgramDir = good;
    for (int tick = 0; tick < 11; ++tick) DeferredSaveStep(p);  // the program's retry, queued
    SaveSettings(p);                                            // the operator's Apply, merged into it
    fsync.Open();
    Finish();
    // The first save worked ("saved again"), the merged one failed and says so.
    const std::vector<std::string> texts = display.LogTexts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1], "Настройки сохранены в файле");
    EXPECT_EQ(texts[2], "Не удалось сохранить настройки в файле");
    EXPECT_EQ(p.SaveCountdown, 0) << "the program's retry merged into the failed save is still pending";
    // Another Apply that fails in the same streak still says so.
    SaveSettings(p);
    Finish();
    EXPECT_EQ(display.LogTexts().size(), 4u);
}

TEST_F(SavedByTheSaver, StopLetsAHungSaveCompleteWithinItsBound) {
    Gate& fsync = file_faults::SettingsSync();
    fsync.Close();
    const int before = fsync.Arrived();
    p.Settings.d2_Limit = 654;
    SaveSettings(p);
    ASSERT_TRUE(fsync.WaitArrived(before + 1));
    std::thread disk([&] {
        std::this_thread::sleep_for(200ms);
        fsync.Open();
    });
    EXPECT_TRUE(saver.Stop());
    disk.join();
    EXPECT_TRUE(Holds("d2_Limit = 654"));
    FinishSettingsSaves(p);
    EXPECT_TRUE(display.logLines.empty());
}

}  // namespace
