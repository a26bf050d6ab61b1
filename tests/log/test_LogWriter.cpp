// The log files written by the writer thread: the order of the lines, failures coming back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LogFixture.h"
#include "core/EventPoster.h"
#include "log/Log.h"
#include "log/LogWriter.h"
#include "log/TermoLog.h"
#include "support/QueuedPoster.h"

namespace {

using namespace std::chrono_literals;

// The file's lines without their time stamps.
std::vector<std::string> FileTexts(const std::string& bytes, size_t stampLength) {
    std::vector<std::string> out;
    std::istringstream in(bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? bytes.substr(3) : bytes);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line.substr(stampLength));
    }
    return out;
}

class WrittenLog : public LogFixture {
protected:
    WrittenLog() : writer([this](const LocalTime& t) { posted.PostTask([this, t] { ShowLogWriteFailure(p, t); }); }) {
        EXPECT_TRUE(writer.Start());
        p.logWriter = &writer;
    }
    // What the main window's handlers do with posted messages and tasks.
    void Drain() {
        posted.Drain([&](const std::string& text, uint8_t level) { LogMessage(p, text, level); }, {});
    }

    QueuedPoster posted;
    LogWriter writer;
};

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
    acquisition.join();
    Drain();
    ASSERT_TRUE(writer.Flush(10s));

    std::vector<std::string> listed;
    for (const auto& l : display.logLines) listed.push_back(l.line.substr(std::string("[14:03:07]  ").size()));
    ASSERT_EQ(listed.size(), size_t(kPosted + own));
    EXPECT_EQ(FileTexts(InfoFile(), std::string("[21/12/2026 14:03:07]  ").size()), listed);
    // The acquisition's own messages kept their order among the main thread's.
    int next = 0;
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
    EXPECT_EQ(ReadFileBytes(p.ProgVar.LogInfo_FileName), std::string(kBom) + "[21/12/2026 14:03:09]  третье\r\n");
}

TEST_F(WrittenLog, StopWritesEverythingQueuedBeforeTheThreadEnds) {
    constexpr int kLines = 2000;
    for (int i = 0; i < kLines; ++i) LogMessage(p, "строка " + std::to_string(i), LogInfo);
    ASSERT_TRUE(writer.Stop());
    p.logWriter = nullptr;
    const auto lines = FileTexts(InfoFile(), std::string("[21/12/2026 14:03:07]  ").size());
    ASSERT_EQ(lines.size(), size_t(kLines));
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(lines[i], "строка " + std::to_string(i));
    // A writer that has stopped takes nothing more: the line counts as not written.
    EXPECT_FALSE(writer.Append(p.ProgVar.LogInfo_FileName, "поздно", true, clock.Now()));
}

}  // namespace
