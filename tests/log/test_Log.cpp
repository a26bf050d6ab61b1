#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "log/Log.h"
#include "LogFixture.h"

namespace fs = std::filesystem;

namespace {

using MessageLog = LogFixture;

TEST_F(MessageLog, ListAndFileLinesCarryOneTimeStampAndTheLevel) {
    LogMessage(p, "Сохранение графика завершено", LogInfo);
    clock.AddSeconds(1);
    LogMessage(p, "Датчик не найден", LogWarn);
    LogMessage(p, "Порт закрыт", LogErr);

    ASSERT_EQ(display.logLines.size(), 3u);
    EXPECT_EQ(display.logLines[0].line, "[14:03:07]  Сохранение графика завершено");
    EXPECT_EQ(display.logLines[0].level, LogInfo);
    EXPECT_EQ(display.logLines[1].line, "[14:03:08]  Датчик не найден");
    EXPECT_EQ(display.logLines[1].level, LogWarn);
    EXPECT_EQ(display.logLines[2].level, LogErr);
    EXPECT_EQ(display.scrolls, 3);
    // Byte-order mark once, at the start of the new file; CR LF after every line.
    EXPECT_EQ(InfoFile(), std::string(kBom) +
                              "[21/12/2026 14:03:07]  Сохранение графика завершено\r\n"
                              "[21/12/2026 14:03:08]  Датчик не найден\r\n"
                              "[21/12/2026 14:03:08]  Порт закрыт\r\n");
}

struct SwitchCase {
    int level;
    uint8_t show, file;
    bool listed, written;
};

TEST_F(MessageLog, EachLevelFollowsItsOwnWindowAndFileSwitch) {
    const SwitchCase cases[] = {
        {LogInfo, 0, 1, false, true},
        {LogInfo, 0, 0, false, false},
        {LogInfo, 1, 0, true, false},
        {LogWarn, 0, 1, false, true},
        {LogWarn, 1, 0, true, false},
        {LogErr, 0, 1, false, true},
        {LogErr, 1, 0, true, false},
        {LogErr, 0, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " show " << int(c.show) << " file " << int(c.file));
        p.Settings = SettingsRec{};
        uint8_t* show[] = {&p.Settings.InfoShow, &p.Settings.WarnShow, &p.Settings.ErrShow};
        uint8_t* file[] = {&p.Settings.InfoFile, &p.Settings.WarnFile, &p.Settings.ErrFile};
        *show[c.level] = c.show;
        *file[c.level] = c.file;
        // The other levels' switches must not matter: turn them all off.
        for (int other = 0; other < 3; ++other) {
            if (other != c.level) *show[other] = *file[other] = 0;
        }
        display.Clear();
        fs::remove_all(dir.path() / "Log");

        LogMessage(p, "сообщение", c.level);

        EXPECT_EQ(display.logLines.size(), c.listed ? 1u : 0u);
        EXPECT_EQ(InfoFile(), c.written ? std::string(kBom) + "[21/12/2026 14:03:07]  сообщение\r\n" : "");
        EXPECT_EQ(display.scrolls, c.listed ? 1 : 0);
    }
}

TEST_F(MessageLog, EmptyTextOrInvalidLevelLogsNothing) {
    const std::pair<const char*, int> cases[] = {{"", LogInfo}, {"", LogErr}, {"текст", -1}, {"текст", 3}, {"текст", 256}};
    for (const auto& [text, level] : cases) {
        LogMessage(p, text, level);
    }
    EXPECT_TRUE(display.logLines.empty());
    EXPECT_EQ(display.scrolls, 0);
    EXPECT_FALSE(fs::exists(dir.path() / "Log"));
}

TEST_F(MessageLog, ByteOrderMarkOnlyStartsAnEmptyFile) {
    fs::create_directories(dir.path() / "Log");
    WriteFileBytes(p.ProgVar.LogInfo_FileName, "old\r\n");
    LogMessage(p, "a", LogInfo);
    EXPECT_EQ(InfoFile(), "old\r\n[21/12/2026 14:03:07]  a\r\n");

    WriteFileBytes(p.ProgVar.LogInfo_FileName, "");  // exists, length 0: still a new file
    LogMessage(p, "b", LogInfo);
    EXPECT_EQ(InfoFile(), std::string(kBom) + "[21/12/2026 14:03:07]  b\r\n");
}

TEST_F(MessageLog, LogFolderRemovedWhileRunningIsCreatedAgain) {
    LogMessage(p, "first", LogInfo);
    fs::remove_all(dir.path() / "Log");
    LogMessage(p, "second", LogInfo);
    EXPECT_EQ(InfoFile(), std::string(kBom) + "[21/12/2026 14:03:07]  second\r\n");
    EXPECT_EQ(display.LogTexts(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(MessageLog, FailedFileWriteShowsWarningWhateverWarnShowSays) {
    // Two ways for the file to fail: a file stands where the folder should be, and the log
    // file name is taken by a folder.
    WriteFileBytes(dir.path() / "blocker", "x");
    fs::create_directories(dir.path() / "taken.log");
    const std::string names[] = {(dir.path() / "blocker" / "run.log").string(), (dir.path() / "taken.log").string()};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        display.Clear();
        p.ProgVar.LogInfo_FileName = name;
        p.Settings.WarnShow = 0;
        p.Settings.InfoShow = 0;
        LogMessage(p, "не дойдёт", LogInfo);
        ASSERT_EQ(display.logLines.size(), 1u);
        EXPECT_EQ(display.logLines[0].line, "[14:03:07]  Ошибка записи в лог-файл");
        EXPECT_EQ(display.logLines[0].level, LogWarn);
        EXPECT_EQ(display.scrolls, 1);  // auto-scroll applies to the warning line too
    }
}

TEST_F(MessageLog, AutoScrollOffLeavesTheListWhereItIs) {
    p.Settings.AutoScroll = 0;
    LogMessage(p, "a", LogInfo);
    p.ProgVar.LogInfo_FileName = dir.path().string();  // a folder: the write fails
    LogMessage(p, "b", LogErr);
    EXPECT_EQ(display.logLines.size(), 3u);
    EXPECT_EQ(display.scrolls, 0);
}

TEST_F(MessageLog, WithoutFileNameMessagesReachTheWindowOnly) {
    p.ProgVar.LogInfo_FileName.clear();
    LogMessage(p, "до запуска", LogWarn);
    EXPECT_EQ(display.LogTexts(), std::vector<std::string>{"до запуска"});
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(MessageLog, CreatePathFoldersMakesEveryMissingFolderButNotTheFile) {
    const auto deep = dir.path() / "a" / "б" / "c" / "file.log";
    EXPECT_TRUE(CreatePathFolders(deep.string()));
    EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "б" / "c"));
    EXPECT_FALSE(fs::exists(deep));

    // A path ending in a separator is a folder: its last field is created too.
    const std::string folder = (dir.path() / "x" / "y").string() + static_cast<char>(fs::path::preferred_separator);
    EXPECT_TRUE(CreatePathFolders(folder));
    EXPECT_TRUE(fs::is_directory(dir.path() / "x" / "y"));

    EXPECT_TRUE(CreatePathFolders(deep.string()));  // all there already
    EXPECT_TRUE(CreatePathFolders("bare.log"));     // no folder part
    EXPECT_FALSE(fs::exists("bare.log"));
    EXPECT_FALSE(CreatePathFolders(""));

    WriteFileBytes(dir.path() / "plain", "x");
    EXPECT_FALSE(CreatePathFolders((dir.path() / "plain" / "sub" / "f.log").string()));
}

TEST_F(MessageLog, WriteLogLineReportsFailure) {
    EXPECT_FALSE(WriteLogLine("", "line"));
    EXPECT_FALSE(WriteLogLine(dir.path().string(), "line"));  // a folder, not a file
    EXPECT_TRUE(WriteLogLine((dir.path() / "n" / "t.log").string(), "line"));
    EXPECT_EQ(ReadFileBytes(dir.path() / "n" / "t.log"), std::string(kBom) + "line\r\n");
}

#ifndef _WIN32
TEST_F(MessageLog, OnlyAPlainFileIsWrittenAndNothingInItsPlaceHoldsUpTheProgram) {
    // What an operator (or a stray script) may leave where the log file goes. Each case runs in
    // a child process that an alarm ends: a write that waits for a reader fails the case.
    const fs::path file = dir.path() / "Log" / "21_12_2026__14_03_07.log";
    struct Case {
        const char* what;
        std::function<void()> put;
    };
    int reader = -1;
    const Case cases[] = {
        {"a named pipe nobody reads", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"a named pipe with a reader",
         [&] {
             ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
             reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
             ASSERT_GE(reader, 0);
         }},
        {"a folder", [&] { fs::create_directory(file); }},
        {"a link to a device", [&] { fs::create_symlink("/dev/null", file); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir.path() / "Log");
        fs::create_directories(file.parent_path());
        c.put();
        EXPECT_EXIT(
            {
                ::alarm(5);
                LogMessage(p, "Сохранение графика завершено", LogInfo);
                const bool shown = display.LogTexts().back() == "Ошибка записи в лог-файл";
                std::_Exit(shown && !WriteLogLine(file.string(), "line") ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
        if (reader >= 0) ::close(reader);
        reader = -1;
    }
    // The next message after the pipe is gone writes the file again.
    fs::remove_all(dir.path() / "Log");
    LogMessage(p, "Порт закрыт", LogErr);
    EXPECT_EQ(InfoFile(), std::string(kBom) + "[21/12/2026 14:03:07]  Порт закрыт\r\n");
}

TEST_F(MessageLog, ALineThatDoesNotFitIsNotWrittenAtAllAndTheNextStartsOnItsOwn) {
    // A full disk, made with the file size limit: the write stops where the limit is. Each
    // case runs in a child process, which alone has the limit.
    const fs::path file = p.ProgVar.LogInfo_FileName;
    const std::string first = "[21/12/2026 14:03:07]  d1 24.0 °C\r\n";
    const std::string line = "[21/12/2026 14:03:07]  d2 25.0 °C";
    struct Case {
        const char* what;
        bool existing;  // the file holds one line already
        size_t room;    // bytes the disk takes before it is full
    };
    const Case cases[] = {
        {"new file, not even the mark fits", false, 2},
        {"new file, the mark and part of the line fit", false, 10},
        {"existing file, nothing fits", true, 0},
        {"existing file, all but the line end fits", true, line.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir.path() / "Log");
        const std::string before = c.existing ? std::string(kBom) + first : std::string();
        if (c.existing) {
            fs::create_directories(file.parent_path());
            WriteFileBytes(file, before);
        }
        EXPECT_EXIT(
            {
                std::signal(SIGXFSZ, SIG_IGN);
                rlimit lim{};
                ::getrlimit(RLIMIT_FSIZE, &lim);
                const rlim_t hard = lim.rlim_max;
                lim.rlim_cur = before.size() + c.room;
                ::setrlimit(RLIMIT_FSIZE, &lim);
                const bool refused = !WriteLogLine(file.string(), line);
                const bool untouched = ReadFileBytes(file) == before;
                // Space comes back: the next line is a line of its own.
                lim.rlim_cur = hard;
                ::setrlimit(RLIMIT_FSIZE, &lim);
                const bool next = WriteLogLine(file.string(), "next");
                const bool whole = ReadFileBytes(file) == (c.existing ? before : std::string(kBom)) + "next\r\n";
                std::_Exit(refused && untouched && next && whole ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}
#endif

}  // namespace
