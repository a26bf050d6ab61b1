/*
 * Checks how settings turn into INI text and back, at two levels. The table tests hand text
 * straight to SettingsFromIni and look at single fields, while the fixture tests go through
 * Setting.ini with SaveSettings and LoadSettings. kDefaultFile ties the two together: an untouched
 * record must give exactly that text, and loads that find no settings are compared with it through
 * SettingsToIni. The later tests feed the loader damaged and oversized files and, where the
 * platform allows, cap its memory or put a pipe in the file's place.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "SettingsFixture.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif
#ifdef __linux__
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#endif

// Sanitizers reserve huge address ranges of their own: no address-space budget under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SC_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// The __has_feature test is nested because a preprocessor without that macro could not parse the
// call, even behind a defined() check in the same condition.
#define SC_SANITIZED 1
#endif
#endif

namespace {

// Written by hand from the key tables: every key at its default, in writing order.
const std::string kDefaultFile =
    "\xEF\xBB\xBF\r\n"
    "[Logic]\r\n"
    "Performance = 1000\r\n"
    "TimeStable = 2\r\n"
    "DelayMode = 10\r\n"
    "TermoNextMode = 740\r\n"
    "Col1_MinTermo = 500\r\n"
    "MaxVolume_v0 = 10\r\n"
    "MaxVolume = 1000\r\n"
    "Valve1_PWM = 100\r\n"
    "Valve2_Stable = 4\r\n"
    "Valve3_PWM = 50\r\n"
    "Valve3_Termo = 900\r\n"
    "Hysteresis_Col3 = 5\r\n"
    "Check_d6 = 1\r\n"
    "Termo_d6 = 500\r\n"
    "Hysteresis_d6 = 20\r\n"
    "Col1_Auto = 0\r\n"
    "CheckStopColumn = 0\r\n"
    "[Log]\r\n"
    "InfoShow = 1\r\n"
    "InfoFile = 1\r\n"
    "WarnShow = 1\r\n"
    "WarnFile = 1\r\n"
    "ErrShow = 1\r\n"
    "ErrFile = 1\r\n"
    "AutoScroll = 1\r\n"
    "CheckSavesSec = 1\r\n"
    "CheckModify = 1\r\n"
    "CheckMaxTermo = 1\r\n"
    "CheckSensorErr = 1\r\n"
    "SavesSec = 10\r\n"
    "Modify = 50\r\n"
    "MaxTermo = 1000\r\n"
    "[Graph]\r\n"
    "Color0 = 16777215\r\n"
    "Color1 = 12632256\r\n"
    "Color2 = 32768\r\n"
    "Color3 = 6881490\r\n"
    "Color4 = 255\r\n"
    "Color5 = 4227072\r\n"
    "Color6 = 16744448\r\n"
    "Color7 = 12615680\r\n"
    "Color8 = -15540206\r\n"
    "NewDay = 1\r\n"
    "AutoScroll = 1\r\n"
    "[Sensor]\r\n"
    "NumPort = 0\r\n"
    "Serial = 0\r\n"
    "SensorsCount = 0\r\n"
    "[WinMain]\r\n"
    "d1_Limit = 900\r\n"
    "d2_Limit = 900\r\n"
    "d3_Limit = 800\r\n"
    "d4_Limit = 752\r\n"
    "d5_LimitMax = 900\r\n"
    "d5_LimitMin = 800\r\n";

using SettingsFile = SettingsFixture;

// The expected text is a literal, not generated, so a changed key name, order, default or line end
// fails here. The exact comparison also covers the byte-order mark and the line break after it.
TEST_F(SettingsFile, DefaultsAreWrittenByteForByteAndReadBack) {
    ASSERT_TRUE(SaveSettings(p));
    EXPECT_EQ(IniBytes(), kDefaultFile);
    EXPECT_FALSE(std::filesystem::exists(dir / "Setting.ini.tmp"));

    Plant q;
    q.ProgramDir = dir.path();
    // Cleared so that the match below must come from loading. 0xFF12E012 read as signed 32-bit is
    // -15540206, the form the file holds.
    q.Settings.Color[8] = 0;
    LoadSettings(q);
    EXPECT_EQ(q.Settings.Color[8], static_cast<int32_t>(0xFF12E012u));
    EXPECT_EQ(SettingsToIni(q.Settings), kDefaultFile);
}

// Performance starts at 1 to show that loading puts scalar settings back to their defaults even
// without a file. A missing file is no error: nothing is logged and the folder stays empty.
TEST_F(SettingsFile, NoFileGivesDefaultsAndCreatesNothing) {
    p.Settings.Performance = 1;
    LoadSettings(p);
    EXPECT_EQ(SettingsToIni(p.Settings), kDefaultFile);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_TRUE(display.logLines.empty());
}

// The accessor widens its field to int64_t, so one table can check signed, unsigned and flag
// fields of different widths.
struct ReadCase {
    const char* what;
    std::string text;
    std::function<int64_t(const SettingsRec&)> field;
    int64_t expected;
};

int64_t Performance(const SettingsRec& s) { return s.Performance; }

// A missing key keeps its default (1000), but a key that is there without a number gives 0. The
// first match wins, for groups too: with two [Logic] groups only the first is searched, so a
// Performance in the second is ignored and 1000 stays.
TEST(SettingsReading, Cases) {
    // Oversized numbers keep their low bits: 300 in 8 bits is 300 - 256 = 44, and 40000 in signed
    // 16 bits is 40000 - 65536 = -25536. Flags differ: 5 and -1 both become 1. The AutoScroll
    // cases pack log * 10 + graph, so 1 means only the log's flag was cleared and 10 only the
    // graph's.
    const ReadCase cases[] = {
        {"missing group", "[Log]\r\nInfoShow = 0\r\n", Performance, 1000},
        {"missing key", "[Logic]\r\nTimeStable = 7\r\n", Performance, 1000},
        {"other key of the group read", "[Logic]\r\nTimeStable = 7\r\n", [](auto& s) { return s.TimeStable; }, 7},
        {"group and key ignore case", "[LOGIC]\r\nperFormance = 1500\r\n", Performance, 1500},
        {"key outside its group", "[Log]\r\nPerformance = 5\r\n[Logic]\r\nTimeStable = 3\r\n", Performance, 1000},
        {"key before any group", "Performance = 5\r\n[Logic]\r\n", Performance, 1000},
        {"comment", "[Logic]\r\n;Performance = 5\r\n", Performance, 1000},
        {"indented comment", "[Logic]\r\n \t; Performance = 5\r\n", Performance, 1000},
        {"leading blanks and tabs", " \t[Logic]\r\n\t  Performance = 1500\r\n", Performance, 1500},
        {"no blanks around =", "[Logic]\r\nPerformance=1500\r\n", Performance, 1500},
        {"LF line ends", "[Logic]\nPerformance = 1500\n", Performance, 1500},
        {"leading integer", "[Logic]\r\nPerformance = 15 x\r\n", Performance, 15},
        {"negative", "[Logic]\r\nPerformance = -3\r\n", Performance, -3},
        {"not a number", "[Logic]\r\nPerformance = abc\r\n", Performance, 0},
        {"empty value", "[Logic]\r\nPerformance =\r\n", Performance, 0},
        {"first of two lines", "[Logic]\r\nPerformance = 1\r\nPerformance = 2\r\n", Performance, 1},
        {"first of two groups", "[Logic]\r\nTimeStable = 3\r\n[Logic]\r\nPerformance = 5\r\n", Performance, 1000},
        {"header without ]", "[Logic\r\nPerformance = 1500\r\n", Performance, 1500},
        {"uint8 keeps low bits", "[Logic]\r\nValve1_PWM = 300\r\n", [](auto& s) { return s.Valve1_PWM; }, 44},
        {"uint16 keeps low bits", "[Log]\r\nModify = 70000\r\n", [](auto& s) { return s.Modify; }, 4464},
        {"int16 keeps low bits", "[Logic]\r\nTermoNextMode = 40000\r\n", [](auto& s) { return s.TermoNextMode; }, -25536},
        {"flag 5 is 1", "[Log]\r\nCheckModify = 5\r\n", [](auto& s) { return s.CheckModify; }, 1},
        {"flag -1 is 1", "[Logic]\r\nCol1_Auto = -1\r\n", [](auto& s) { return s.Col1_Auto; }, 1},
        {"flag text is 0", "[Log]\r\nInfoShow = yes\r\n", [](auto& s) { return s.InfoShow; }, 0},
        {"colour written signed", "[Graph]\r\nColor8 = -15540206\r\n", [](auto& s) { return s.Color[8]; },
         static_cast<int32_t>(0xFF12E012u)},
        {"log AutoScroll is the log's", "[Log]\r\nAutoScroll = 0\r\n", [](auto& s) { return s.AutoScroll * 10 + s.GraphAutoScroll; }, 1},
        {"graph AutoScroll is the graph's", "[Graph]\r\nAutoScroll = 0\r\n", [](auto& s) { return s.AutoScroll * 10 + s.GraphAutoScroll; }, 10},
        {"with byte-order mark", "\xEF\xBB\xBF\r\n[Logic]\r\nPerformance = 2\r\n", Performance, 2},
        {"8-bit text", "; \xCD\xE0\xF1\xF2\xF0\xEE\xE9\xEA\xE8\r\n[Logic]\r\nPerformance = 3\r\n", Performance, 3},
        {"port number", "[Sensor]\r\nNumPort = 4\r\n", [](auto& s) { return s.NumPort; }, 4},
        {"threshold", "[WinMain]\r\nd5_LimitMin = -15\r\n", [](auto& s) { return s.d5_LimitMin; }, -15},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.field(SettingsFromIni(c.text)), c.expected) << c.what;
    }
}

// The flag is normalised on reading, so saving cannot bring the 5 back. The line breaks in the
// search text pin the whole line.
TEST(SettingsReading, BooleanFiveIsWrittenBackAsOne) {
    const std::string text = SettingsToIni(SettingsFromIni("[Log]\r\nCheckModify = 5\r\n"));
    EXPECT_NE(text.find("\r\nCheckModify = 1\r\n"), std::string::npos);
}

struct TableCase {
    const char* what;
    std::string sensorGroup;
    std::vector<std::pair<int64_t, int>> expected;  // ID, Use
};

// Entries are looked up by number from 1 to SensorsCount and stored without gaps: ID_1 = 40 and
// ID_3 = 296 become elements 0 and 1. A missing or zero ID drops the entry, while a missing Use
// gives 0. The count is only an upper bound: with 2000000000 the two entries present must still
// load, so the work should follow the lines in the file, not the count.
TEST(SettingsSensorTable, Cases) {
    const TableCase cases[] = {
        {"gap at 2 loads two", "SensorsCount = 3\r\nID_1 = 40\r\nUse_1 = 3\r\nID_3 = 296\r\nUse_3 = 4\r\n", {{40, 3}, {296, 4}}},
        {"Use_n without ID_n adds nothing", "SensorsCount = 2\r\nUse_1 = 3\r\nID_2 = 7\r\n", {{7, 0}}},
        {"ID_n of 0 is skipped", "SensorsCount = 2\r\nID_1 = 0\r\nUse_1 = 1\r\nID_2 = 9\r\nUse_2 = 2\r\n", {{9, 2}}},
        {"entries beyond the count are not read", "SensorsCount = 1\r\nID_1 = 5\r\nID_2 = 6\r\n", {{5, 0}}},
        {"file order does not matter", "ID_2 = 6\r\nSensorsCount = 2\r\nID_1 = 5\r\n", {{5, 0}, {6, 0}}},
        {"no count, no table", "ID_1 = 5\r\n", {}},
        {"negative count", "SensorsCount = -4\r\nID_1 = 5\r\n", {}},
        {"a huge count loads what is there", "SensorsCount = 2000000000\r\nID_1 = 5\r\nID_1999999999 = 8\r\n", {{5, 0}, {8, 0}}},
        {"Use keeps low bits", "SensorsCount = 1\r\nid_1 = 5\r\nuse_1 = 259\r\n", {{5, 3}}},
        {"64-bit IDs", "SensorsCount = 1\r\nID_1 = -6557035880733245400\r\n", {{-6557035880733245400, 0}}},
    };
    for (const auto& c : cases) {
        const SettingsRec s = SettingsFromIni("[Sensor]\r\n" + c.sensorGroup);
        // Comparing whole vectors of pairs checks number, order, ID and Use at once.
        std::vector<std::pair<int64_t, int>> got;
        for (const auto& e : s.Sensors) got.emplace_back(e.ID, e.Use);
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST_F(SettingsFile, SensorTableRoundTripKeepsNegativeIdsAndSkipsEmptyEntries) {
    // Family 0x28 first, CRC 0xA5 last: negative as a signed 64-bit value.
    const int64_t id = static_cast<int64_t>(0xA500000A1B2C3D28ull);
    // The zero ID in the middle is not written, yet SensorsCount stays 3 and the last entry keeps
    // its number as ID_3. Renumbering without lowering the count, or lowering it without
    // renumbering, would break the reload.
    p.Settings.Sensors = {{id, 3}, {0, 5}, {0x1000000ABCDEF10ll, 6}};
    ASSERT_TRUE(SaveSettings(p));
    const std::string text = IniBytes();
    EXPECT_NE(text.find("SensorsCount = 3\r\nID_1 = " + std::to_string(id) + "\r\nUse_1 = 3\r\nID_3 = "),
              std::string::npos);
    EXPECT_EQ(text.find("ID_2"), std::string::npos);

    Plant q;
    q.ProgramDir = dir.path();
    q.Settings.Sensors = {{77, 1}};  // loading appends
    LoadSettings(q);
    // One entry was there before and two come from the file; the skipped ID_2 leaves no empty
    // element.
    ASSERT_EQ(q.Settings.Sensors.size(), 3u);
    EXPECT_EQ(q.Settings.Sensors[0].ID, 77);
    EXPECT_EQ(q.Settings.Sensors[1].ID, id);
    EXPECT_EQ(q.Settings.Sensors[1].Use, 3);
    EXPECT_EQ(q.Settings.Sensors[2].ID, 0x1000000ABCDEF10ll);
    EXPECT_EQ(q.Settings.Sensors[2].Use, 6);
}

TEST_F(SettingsFile, BadInputNeitherCrashesNorStopsTheRest) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::string binary(4096, '\0');
    for (char& c : binary) c = static_cast<char>(rng());
    // TimeStable = 9 follows the long line and differs from the default 2, so it shows that
    // reading went on past it.
    const std::string megaLine = "[Logic]\r\nComment = " + std::string(1 << 20, '7') + "\r\nTimeStable = 9\r\n";
    // "Performance = " is 14 characters, so 16 keeps two digits: the file ends in "10", and
    // TimeStable, now cut off, falls back to 2.
    const std::string truncated = kDefaultFile.substr(0, kDefaultFile.find("Performance = 1000") + 16);

    // An array rather than a pointer, so sizeof counts the embedded NULs; building the string from
    // a plain pointer would stop at the first one.
    static constexpr char kWithNul[] = "[Logic]\r\n\0\0Performance = 1\r\nTimeStable = 9\r\n";
    // A predicate lets a case assert only what is settled: random bytes need only load without
    // crashing, and the value of an overlong number is left open.
    struct Case {
        const char* what;
        std::string bytes;
        std::function<bool(const SettingsRec&)> check;
    };
    const Case cases[] = {
        {"binary", binary, [](auto&) { return true; }},
        {"truncated mid-value", truncated, [](auto& s) { return s.Performance == 10 && s.TimeStable == 2; }},
        {"line of a megabyte", megaLine, [](auto& s) { return s.TimeStable == 9; }},
        {"megabyte of digits", "[Logic]\r\nPerformance = " + std::string(1 << 20, '9') + "\r\nTimeStable = 9\r\n",
         [](auto& s) { return s.TimeStable == 9; }},
        {"too many digits", "[Logic]\r\nPerformance = 99999999999999999999\r\nTimeStable = 9\r\n",
         [](auto& s) { return s.TimeStable == 9; }},
        {"header without ]", "[Log\r\nInfoShow = 0\r\n[Logic]\r\nTimeStable = 9\r\n",
         [](auto& s) { return s.InfoShow == 0 && s.TimeStable == 9; }},
        {"invalid UTF-8", "\xEF\xBB\xBF[Logic]\r\n\xC3\x28\xFF = 1\r\nTimeStable = 9\r\n", [](auto& s) { return s.TimeStable == 9; }},
        {"NUL bytes", std::string(kWithNul, sizeof kWithNul - 1),
         [](auto& s) { return s.Performance == 1000 && s.TimeStable == 9; }},
        {"lone ] and =", "]\r\n=\r\n[]\r\n = 5\r\n[Logic]\r\nTimeStable = 9\r\n", [](auto& s) { return s.TimeStable == 9; }},
    };
    for (const auto& c : cases) {
        WriteIni(c.bytes);
        // A new Plant for each case, because sensors from an earlier load would stay in the list.
        Plant q;
        q.ProgramDir = dir.path();
        LoadSettings(q);
        EXPECT_TRUE(c.check(q.Settings)) << c.what;
    }
}

#if defined(__linux__) && !defined(SC_SANITIZED)
// The address space the process uses now, in bytes.
rlim_t AddressSpaceInUse() {
    std::ifstream f("/proc/self/status");
    std::string line;
    // The line reads like "VmSize:   12345 kB": substr(7) drops the label, stoull skips the blanks
    // and stops before the unit, and 1024 turns kB into bytes.
    while (std::getline(f, line))
        if (line.rfind("VmSize:", 0) == 0) return static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
    return 0;
}

// Lets the process take only this many more bytes of address space.
void LimitAddressSpaceGrowth(rlim_t bytes) {
    rlimit lim;
    // The hard limit drops too, and an unprivileged process cannot raise it again, so this belongs
    // only in a child process that is about to end.
    lim.rlim_cur = lim.rlim_max = AddressSpaceInUse() + bytes;
    ::setrlimit(RLIMIT_AS, &lim);
}

TEST_F(SettingsFile, HugeFileOfTinyLinesLoadsWithinAModestMemoryBudget) {
    // Short junk lines up to the largest file that is read, as a stray file copied over the
    // settings might hold: the reader must neither run out of memory nor hold up start-up.
    {
        // The 64 bytes held back leave room for the 25-byte header, keeping the file just under 2
        // MiB. The loop turns the newlines into about 699,000 lines of "a=".
        std::string junk((2u << 20) - 64, '\n');
        for (size_t i = 0; i + 3 <= junk.size(); i += 3) junk[i] = 'a', junk[i + 1] = '=';
        WriteIni("[Logic]\r\nTimeStable = 9\r\n" + junk);
    }
    // The death test runs its body in a child process, so the memory limit never reaches the other
    // tests. The exit code carries the result back, and _Exit skips static destructors and exit
    // handlers.
    EXPECT_EXIT(
        {
            LimitAddressSpaceGrowth(256u << 20);
            LoadSettings(p);
            std::_Exit(p.Settings.TimeStable == 9 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

#ifndef _WIN32
TEST_F(SettingsFile, SettingsNameTakenByAPipeDoesNotHoldUpLoading) {
    // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a plain
    // open would hang the test.
    ASSERT_EQ(::mkfifo(IniPath().c_str(), 0600), 0);
    LoadSettings(p);
    EXPECT_EQ(SettingsToIni(p.Settings), kDefaultFile);
}
#endif

}  // namespace
