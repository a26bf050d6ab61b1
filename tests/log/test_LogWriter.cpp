// The log files written by the writer thread: the order of the lines, failures coming back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LogFixture.h"
#include "core/EventPoster.h"
#include "log/Log.h"
#include "log/LogWriter.h"
#include "log/TermoLog.h"
#include "support/FileFaults.h"
#include "support/QueuedPoster.h"

namespace {

using namespace std::chrono_literals;

// The file's lines without their time stamps.
std::vector<std::string> FileTexts(const std::string& bytes, size_t stampLength) {
    std::vector<std::string> out;
    // The byte order mark counts only at the very start of the file, so its three bytes are cut
    // off once.
    std::istringstream in(bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? bytes.substr(3) : bytes);
    std::string line;
    while (std::getline(in, line)) {
        // getline takes away the \n but leaves the \r of a \r\n ending, which would spoil the
        // comparisons with the logged texts.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // substr throws std::out_of_range on a line shorter than the stamp, so a cut-off line ends
        // the test instead of slipping through.
        out.push_back(line.substr(stampLength));
    }
    return out;
}

// A fixture with a running writer. Its callbacks only put work into posted, and the test decides
// when that work is done by calling Drain, so a failed write shows up in the list only after Flush
// and then Drain.
class WrittenLog : public LogFixture {
protected:
    // The time is captured by value because the task runs later, from Drain, when the reference
    // given to the callback may no longer be valid.
    WrittenLog()
        : writer([this](const LocalTime& t) { posted.PostTask([this, t] { ShowLogWriteFailure(p, t); }); },
                 [this](const std::string& file) { PostLogMessage(&posted, LinkRefusedText(file), LogWarn); }) {
        EXPECT_TRUE(writer.Start());
        p.logWriter = &writer;
    }
    // What the main window's handlers do with posted messages and tasks.
    void Drain() {
        posted.Drain([&](const std::string& text, uint8_t level) { LogMessage(p, text, level); }, {});
    }

    // This body runs before the members are destroyed. A test that left at a failed ASSERT with
    // the gate closed would otherwise keep the writer hanging in its append, and the delay would
    // carry over into later tests.
    ~WrittenLog() override {
        file_faults::LogWrites().Open();
        file_faults::logWriteDelayMs = 0;
    }

    // Declared before writer, so it is destroyed after it and outlives the callbacks that post
    // into it.
    QueuedPoster posted;
    LogWriter writer;
};

// 23 bytes: ten for the date, eight for the time, two brackets, the space inside them and the two
// after.
constexpr size_t kStampLength = std::string_view("[21/12/2026 14:03:07]  ").size();

// The main thread logs its own lines while it drains the posted ones, so the mix differs from run
// to run. The list therefore serves as the reference, and the file must match it line by line.
TEST_F(WrittenLog, LinesOfTheMainAndTheAcquisitionThreadReachTheFileInTheOrderOfTheList) {
    constexpr int kPosted = 400;
    std::atomic<bool> done{false};
    std::thread acquisition([&] {
        for (int i = 0; i < kPosted; ++i) PostLogMessage(&posted, "датчик " + std::to_string(i), i % 3);
        done = true;
    });
    int own = 0;
    while (!done) {
        LogMessage(p, "тик " + std::to_string(own++), LogInfo);
        Drain();
    }
    // Messages posted after the loop's last Drain are still queued, so one more Drain is needed
    // once the thread has ended.
    acquisition.join();
    Drain();
    ASSERT_TRUE(writer.Flush(10s));

    std::vector<std::string> listed;
    for (const auto& l : display.logLines) listed.push_back(l.line.substr(std::string("[14:03:07]  ").size()));
    ASSERT_EQ(listed.size(), size_t(kPosted + own));
    EXPECT_EQ(FileTexts(InfoFile(), std::string("[21/12/2026 14:03:07]  ").size()), listed);
    // The acquisition's own messages kept their order among the main thread's.
    int next = 0;
    // A lost, doubled or swapped message breaks the numbering here; one missing from the end is
    // caught by the count after the loop.
    for (const auto& t : listed)
        if (t.rfind("датчик ", 0) == 0) EXPECT_EQ(t, "датчик " + std::to_string(next++));
    EXPECT_EQ(next, kPosted);
}

TEST_F(WrittenLog, AFailedMessageLineComesBackAsOneWarningWithItsTimeAndATemperatureLineStaysSilent) {
    p.ProgVar.LogInfo_FileName = dir.path().string();  // a folder: every write fails
    p.ProgVar.LogTermo_FileName = dir.path().string();
    p.Settings.WarnShow = 0;
    LogMessage(p, "первое", LogInfo);
    clock.AddSeconds(2);
    LogMessage(p, "второе", LogErr);
    TermoLogState st;
    p.Settings.SavesSec = 1;
    WriteTermoLog(p, st);
    ASSERT_TRUE(writer.Flush(10s));
    Drain();
    ASSERT_EQ(display.logLines.size(), 4u);
    EXPECT_EQ(display.logLines[0].line, "[14:03:07]  первое");
    EXPECT_EQ(display.logLines[1].line, "[14:03:09]  второе");
    // The warnings bear the time of the line that failed, not that of the Drain: the clock already
    // stood at 14:03:09 when this one was shown.
    EXPECT_EQ(display.logLines[2].line, "[14:03:07]  Ошибка записи в лог-файл");
    EXPECT_EQ(display.logLines[2].level, LogWarn);
    EXPECT_EQ(display.logLines[3].line, "[14:03:09]  Ошибка записи в лог-файл");
    EXPECT_EQ(display.scrolls, 4);  // auto-scroll applies to the warnings too

    // The next line tries the file again.
    display.Clear();
    p.ProgVar.LogInfo_FileName = (dir.path() / "Log" / "again.log").string();
    LogMessage(p, "третье", LogInfo);
    ASSERT_TRUE(writer.Flush(10s));
    Drain();
    EXPECT_EQ(display.LogTexts(), std::vector<std::string>{"третье"});
    // The whole file is compared, so neither the two failed lines nor their warnings may turn up
    // in it later.
    EXPECT_EQ(ReadFileBytes(p.ProgVar.LogInfo_FileName), std::string(kBom) + "[21/12/2026 14:03:09]  третье\r\n");
}

TEST_F(WrittenLog, StopWritesEverythingQueuedBeforeTheThreadEnds) {
    constexpr int kLines = 2000;
    for (int i = 0; i < kLines; ++i) LogMessage(p, "строка " + std::to_string(i), LogInfo);
    // No Flush comes first, so Stop itself has to wait until the queue is written.
    ASSERT_TRUE(writer.Stop());
    p.logWriter = nullptr;
    const auto lines = FileTexts(InfoFile(), std::string("[21/12/2026 14:03:07]  ").size());
    ASSERT_EQ(lines.size(), size_t(kLines));
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(lines[i], "строка " + std::to_string(i));
    // A writer that has stopped takes nothing more: the line counts as not written.
    EXPECT_FALSE(writer.Append(p.ProgVar.LogInfo_FileName, "поздно", true, clock.Now()));
}

TEST_F(WrittenLog, TheLinesQueuedForAFileGoInOneAppendSoAHungDiskCostsTime) {
    Gate& disk = file_faults::LogWrites();
    disk.Close();
    const int before = disk.Arrived();
    LogMessage(p, "первое", LogInfo);
    // Waiting here keeps this line out of the later batch. Were the others queued sooner, it could
    // share their append and the count would be 2 instead of 3.
    ASSERT_TRUE(disk.WaitArrived(before + 1));  // the writer hangs in that line's append
    TermoLogState st;
    p.Settings.CheckSavesSec = 1;
    p.Settings.SavesSec = 0;  // a temperature line every tick
    constexpr int kTicks = 120;
    for (int i = 0; i < kTicks; ++i) {
        LogMessage(p, "строка " + std::to_string(i), LogInfo);
        WriteTermoLog(p, st);
    }
    disk.Open();
    ASSERT_TRUE(writer.Flush(10s));
    EXPECT_EQ(disk.Arrived(), before + 3) << "the hung line, then one append for each file";
    const auto info = FileTexts(InfoFile(), kStampLength);
    ASSERT_EQ(info.size(), size_t(kTicks + 1));
    EXPECT_EQ(info[0], "первое");
    for (int i = 0; i < kTicks; ++i) ASSERT_EQ(info[size_t(i) + 1], "строка " + std::to_string(i));
    EXPECT_EQ(FileTexts(TermoFile(), kStampLength).size(), size_t(kTicks));
}

TEST_F(WrittenLog, OnADiskThatTakesTwoHundredMillisecondsAWriteEveryLineOfTwoSecondsArrives) {
    file_faults::logWriteDelayMs = 200;
    TermoLogState st;
    p.Settings.CheckSavesSec = 1;
    p.Settings.SavesSec = 0;
    // A tick every 20 ms: one write each would need 8 s for what comes in 2.
    constexpr int kTicks = 100;
    for (int i = 0; i < kTicks; ++i) {
        LogMessage(p, "строка " + std::to_string(i), LogInfo);
        WriteTermoLog(p, st);
        std::this_thread::sleep_for(20ms);
    }
    // Three seconds leave room for about 15 appends of 200 ms one after another, so the limit is
    // met only if waiting lines are grouped.
    ASSERT_TRUE(writer.Flush(3s)) << "the writer fell behind the slow disk";
    EXPECT_EQ(FileTexts(InfoFile(), kStampLength).size(), size_t(kTicks));
    EXPECT_EQ(FileTexts(TermoFile(), kStampLength).size(), size_t(kTicks));
}

TEST_F(WrittenLog, ALinkInALogFilesPlaceIsNeitherWrittenThroughNorFollowedAndIsToldOnce) {
    namespace fs = std::filesystem;
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(outside);
    fs::create_directories(dir.path() / "Log");
    for (const bool targetExists : {true, false}) {
        SCOPED_TRACE(targetExists ? "a link to a file outside" : "a link to a file not there yet");
        display.Clear();
        const fs::path infoTarget = outside / (targetExists ? "victim.txt" : "new.txt");
        const fs::path termoTarget = outside / (targetExists ? "victim2.txt" : "new2.txt");
        if (targetExists) {
            WriteFileBytes(infoTarget, "precious\n");
            WriteFileBytes(termoTarget, "precious\n");
        }
        // Each pass uses new names: the writer lives through both and tells of a file once, and
        // create_symlink throws if the path is taken.
        p.ProgVar.LogInfo_FileName = (dir.path() / "Log" / (targetExists ? "a.log" : "b.log")).string();
        p.ProgVar.LogTermo_FileName = (dir.path() / "Log" / (targetExists ? "Termo_a.log" : "Termo_b.log")).string();
        fs::create_symlink(infoTarget, p.ProgVar.LogInfo_FileName);
        fs::create_symlink(termoTarget, p.ProgVar.LogTermo_FileName);

        EXPECT_FALSE(WriteLogLine(p.ProgVar.LogInfo_FileName, "напрямую"));
        TermoLogState st;
        p.Settings.CheckSavesSec = 1;
        p.Settings.SavesSec = 0;
        for (int i = 0; i < 3; ++i) {
            LogMessage(p, "строка", LogInfo);
            WriteTermoLog(p, st);
            // The first Flush brings the refusals, Drain logs their warnings as new lines for the
            // same refused file, and the second Flush has those refused too before the next round.
            ASSERT_TRUE(writer.Flush(10s));
            Drain();  // the warnings are logged too, and refused again, without being told again
            ASSERT_TRUE(writer.Flush(10s));
        }
        if (targetExists) {
            EXPECT_EQ(ReadFileBytes(infoTarget), "precious\n");
            EXPECT_EQ(ReadFileBytes(termoTarget), "precious\n");
        } else {
            // Opening a dangling link for writing would create its target, so the target must
            // still be absent.
            EXPECT_FALSE(fs::exists(infoTarget));
            EXPECT_FALSE(fs::exists(termoTarget));
        }
        EXPECT_TRUE(fs::is_symlink(p.ProgVar.LogInfo_FileName));
        const std::vector<std::string> texts = display.LogTexts();
        EXPECT_EQ(std::count(texts.begin(), texts.end(), LinkRefusedText(p.ProgVar.LogInfo_FileName)), 1);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), LinkRefusedText(p.ProgVar.LogTermo_FileName)), 1);
    }
}

}  // namespace
