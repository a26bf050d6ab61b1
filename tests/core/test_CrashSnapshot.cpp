/*
 * Checks how program state travels through a JSON snapshot. The first group turns a filled record
 * into JSON and JSON text back into a record, including odd types, numbers too wide for their
 * field and values that cannot be read. The second group, built on CrashFileTest, puts a file into
 * a temporary folder, hands it to ReadCrashSnapshot through command-line arguments and looks at
 * the state in the plant, the notes and whether the file is still there. A successful restore
 * removes the file, so a round that needs one writes it anew.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/CrashSnapshot.h"
#include "core/Plant.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Supplies a record whose values differ from a cleared one, so the tests can tell restored,
// cleared and untouched fields apart. Several checks rely on particular values: Mode 4, Alarm 1,
// Crash.Count 3 and two sensors.
ProgVarRec Filled() {
    ProgVarRec pv;
    pv.LogInfo_FileName = "/plant/Log/21_12_2026__14_03_07.log";
    pv.LogTermo_FileName = "/plant/Log/Termo_21_12_2026__14_03_07.log";
    SensorParam s;
    s.ID = static_cast<int64_t>(0xA2000000011CB828ull);
    s.Use = RoleColumn;
    s.Termo = 783;
    s.TermoLog = -2000;
    s.CountErr = 2;
    s.CountNoUpdate = 3;
    s.Count85Err = 1;
    s.UpdateCount = 4;
    s.Flag = SensorTermo | SensorUpdated;
    pv.Sensors.Sensor = {s, s};
    pv.Sensors.Sensor[1].ID = 0x1000000000000010;
    pv.Sensors.CurrentSensor = 1;
    pv.Sensors.PortID = 0x7FFF00001234;
    pv.Sensors.Flags = 1;
    Logic_Col1& c = pv.Logic.Col1;
    // The values go in by position, so they depend on the declaration order of Logic_Col1. 1000.0
    // / 3600 has no short decimal form and therefore also tests that the text keeps enough digits.
    c = {StatusRunning, 4, 0, -3, 17, 2, 239, 1000.0 / 3600, 0.1388, 10.5, 1000.25, 312.125, 1};
    pv.Logic.Alarm = 1;
    pv.Logic.Col2.Work = 1;
    pv.Logic.Col3 = {1, 1, 0, 1, 1};
    pv.Logic.d6_Pin = 1;
    pv.Crash = {3, "сигнал SIGSEGV"};
    pv.IsWin9x = 1;
    return pv;
}

// Compares the records through their JSON text, so a field takes part only if ProgVarToJson writes
// it.
void ExpectSame(const ProgVarRec& a, const ProgVarRec& b) {
    EXPECT_EQ(ProgVarToJson(a).dump(), ProgVarToJson(b).dump());
}

TEST(CrashSnapshotJson, EveryFieldGoesOutAndComesBackByItsName) {
    const ProgVarRec pv = Filled();
    const json j = ProgVarToJson(pv);
    EXPECT_EQ(j["Logic"]["Col1"]["Mode"], 4);
    EXPECT_EQ(j["Sensors"]["Sensor"][0]["SN"]["Number"].size(), 6u);
    ProgVarRec back;
    ASSERT_TRUE(ProgVarFromJsonText(j.dump(), back));
    ExpectSame(back, pv);
    EXPECT_EQ(back.Sensors.Sensor[0].ID, pv.Sensors.Sensor[0].ID);
    EXPECT_DOUBLE_EQ(back.Logic.Col1.v2_Volume, 312.125);
    EXPECT_EQ(back.Crash.Err, "сигнал SIGSEGV");
}

TEST(CrashSnapshotJson, MembersAreTakenByNameIntoTheFieldsWidth) {
    struct Case {
        const char* text;
        const char* what;
        std::function<bool(const ProgVarRec&)> check;
    };
    // Integers keep the low bits that fit the field: 260 is 0x104 and leaves 4 in a byte, 200 in a
    // signed byte is 200 - 256 = -56, and 2^64 - 1 becomes -1 in 64 bits. The -1024 for 1e300 is
    // the low 32 bits of 2^63 - 1024, the largest double below 2^63. In the ROM code, Type 40 is
    // the low byte 0x28, the six serial bytes follow upwards and CRC 162 is the top byte 0xA2. ID
    // shares these bytes, so applying it last overwrites what SN set.
    const Case cases[] = {
        {R"({"Logic":{"Col1":{"Mode":260}}})", "low byte of a wide number", [](auto& p) { return p.Logic.Col1.Mode == 4; }},
        {R"({"Logic":{"Col1":{"PWM":200}}})", "signed byte", [](auto& p) { return p.Logic.Col1.PWM == -56; }},
        {R"({"Logic":{"Col1":{"CountDelay":59.9}}})", "a fraction is cut off", [](auto& p) { return p.Logic.Col1.CountDelay == 59; }},
        {R"({"Logic":{"Col1":{"CountDelay":1e300}}})", "a huge double is held", [](auto& p) { return p.Logic.Col1.CountDelay == -1024; }},
        {R"({"Logic":{"Alarm":true}})", "true is 1", [](auto& p) { return p.Logic.Alarm == 1; }},
        {R"({"Logic":{"Alarm":"1"}})", "a string is no number", [](auto& p) { return p.Logic.Alarm == 0; }},
        {R"({"Logic":{"Col1":{"v1_Volume":12}}})", "an integer into a double", [](auto& p) { return p.Logic.Col1.v1_Volume == 12.0; }},
        {R"({"LogInfo_FileName":5})", "a number is no string", [](auto& p) { return p.LogInfo_FileName.empty(); }},
        {R"({"Sensors":{"PortID":18446744073709551615}})", "unsigned 64 bits", [](auto& p) { return p.Sensors.PortID == -1; }},
        {R"({"Logic":{"Col1":{"Status":1},"Col9":{"Status":2}},"Extra":[1,2]})", "other names are ignored",
         [](auto& p) { return p.Logic.Col1.Status == 1; }},
        {R"({"Col1":{"Status":1}})", "nesting counts", [](auto& p) { return p.Logic.Col1.Status == 0; }},
        {R"({"Crash":{"Count":7,"Err":"нет ответа"}})", "the crash record", [](auto& p) { return p.Crash.Count == 7 && p.Crash.Err == "нет ответа"; }},
        {R"({"Sensors":{"Sensor":[{"SN":{"Type":40,"Number":[1,2,3,4,5,6],"CRC":162}}]}})", "a ROM code as SN",
         [](auto& p) { return p.Sensors.Sensor[0].ID == static_cast<int64_t>(0xA206050403020128ull); }},
        {R"({"Sensors":{"Sensor":[{"ID":40,"SN":{"Type":16,"CRC":9}}]}})", "ID is applied after SN",
         [](auto& p) { return p.Sensors.Sensor[0].ID == 40; }},
        {R"({"Sensors":{"Sensor":[{"SN":{"Type":40,"Number":[7]}}]}})", "a short serial leaves zeros",
         [](auto& p) { return p.Sensors.Sensor[0].SN.Number[0] == 7 && p.Sensors.Sensor[0].SN.Number[1] == 0; }},
        {R"({"Sensors":{"Sensor":[5,{"Use":3}]}})", "entries keep their places",
         [](auto& p) { return p.Sensors.Sensor.size() == 2 && p.Sensors.Sensor[1].Use == 3 && p.Sensors.Sensor[0].ID == 0; }},
        {R"([1,2,3])", "a root array leaves everything at zero", [](auto& p) { return p.Sensors.Sensor.empty() && p.IsWin9x == 0; }},
    };
    for (const Case& c : cases) {
        ProgVarRec pv = Filled();  // everything is cleared first
        ASSERT_TRUE(ProgVarFromJsonText(c.text, pv)) << c.what;
        EXPECT_TRUE(c.check(pv)) << c.what << ": " << ProgVarToJson(pv).dump();
        // Filled() sets Crash.Count to 3, so a 0 here proves that a field absent from the text was
        // cleared and not left over.
        if (std::string(c.what) != "the crash record") EXPECT_EQ(pv.Crash.Count, 0) << c.what;
    }
}

// One value the parser cannot hold costs that member only; the others are read.
TEST(CrashSnapshotJson, AMemberThatCannotBeReadIsNoneAndNamed) {
    struct Case {
        std::string text;
        std::vector<std::string> unreadable;
        std::function<bool(const ProgVarRec&)> check;
    };
    // The unreadable values are numbers beyond the range of a double, NaN and Infinity, bytes that
    // are not UTF-8 and a lone surrogate escape. Each is reported by its path, with dots between
    // names and a zero-based index for array entries, as in Sensors.Sensor[1].Termo. The bytes EF
    // BF BD are the UTF-8 form of the replacement character, which stands where the bad byte of a
    // name was.
    const Case cases[] = {
        {R"({"Logic":{"Col1":{"Mode":4,"Volume":1e400,"PWM":50}}})", {"Logic.Col1.Volume"}, [](auto& p) { return p.Logic.Col1.Mode == 4 && p.Logic.Col1.PWM == 50 && p.Logic.Col1.Volume == 0; }},
        {R"({"Logic":{"Col1":{"v2_Volume":-1e999}},"IsWin9x":1})", {"Logic.Col1.v2_Volume"}, [](auto& p) { return p.IsWin9x == 1 && p.Logic.Col1.v2_Volume == 0; }},
        {R"({"Logic":{"Col1":{"v2_Volume":NaN,"Status":1},"Col2":{"Work":Infinity}},"IsWin9x":1})",
         {"Logic.Col1.v2_Volume", "Logic.Col2.Work"},
         [](auto& p) { return p.Logic.Col1.Status == 1 && p.Logic.Col2.Work == 0 && p.IsWin9x == 1; }},
        {R"({"Sensors":{"Sensor":[{"Use":3},{"Termo":-Infinity,"Use":4},{"Use":5}],"PortID":7}})",
         {"Sensors.Sensor[1].Termo"},
         [](auto& p) {
             return p.Sensors.Sensor.size() == 3 && p.Sensors.Sensor[1].Use == 4 && p.Sensors.Sensor[1].Termo == 0 &&
                    p.Sensors.Sensor[2].Use == 5 && p.Sensors.PortID == 7;
         }},
        {"{\"Crash\":{\"Err\":\"bad \xFF\xFE\",\"Count\":2},\"Logic\":{\"Alarm\":1}}", {"Crash.Err"}, [](auto& p) { return p.Crash.Err.empty() && p.Crash.Count == 2 && p.Logic.Alarm == 1; }},
        {R"({"LogInfo_FileName":"\ud800","Logic":{"Alarm":1}})", {"LogInfo_FileName"}, [](auto& p) { return p.LogInfo_FileName.empty() && p.Logic.Alarm == 1; }},
        // A name that cannot be read takes its member with it; the reader names what it saw.
        {"{\"Mode\xFF\":1,\"Logic\":{\"Alarm\":1}}", {"Mode\xEF\xBF\xBD"}, [](auto& p) { return p.Logic.Alarm == 1; }},
        {R"({"Logic":{"Col1":{"Mode":4,"Status":1}}})", {}, [](auto& p) { return p.Logic.Col1.Mode == 4; }},
    };
    for (const Case& c : cases) {
        ProgVarRec pv = Filled();
        // The old entry must disappear: the list is replaced by the call, not appended to, and
        // ends up empty when every member could be read.
        std::vector<std::string> unreadable = {"left from before"};
        ASSERT_TRUE(ProgVarFromJsonText(c.text, pv, &unreadable)) << c.text;
        EXPECT_EQ(unreadable, c.unreadable) << c.text;
        // By default dump() throws on text that is not UTF-8; with the replace handler a failed
        // check can still print its record.
        EXPECT_TRUE(c.check(pv)) << c.text << ": " << ProgVarToJson(pv).dump(-1, ' ', false, json::error_handler_t::replace);
    }
}

TEST(CrashSnapshotJson, TextThatIsNotJsonLeavesTheRecordAlone) {
    // An unreadable value is forgiven only as a member of otherwise sound JSON. As the root, like
    // NaN or 1e400, it leaves nothing to read, and a missing bracket, colon or comma next to it
    // still makes the whole text invalid.
    for (const char* text : {"", "{", "{\"Logic\":}", "nul", "{} {}", "NaN", "1e400", "{\"Logic\": NaN", "{\"a\" NaN}",
                             "{\"a\": 1e400 2}", "[NaN,", "{\"a\":\"\xFF"}) {
        ProgVarRec pv = Filled();
        EXPECT_FALSE(ProgVarFromJsonText(text, pv)) << text;
        EXPECT_EQ(pv.Logic.Col1.Mode, 4) << text;
    }
}

// ---- The file on the command line ---------------------------------------------------------

class CrashFileTest : public testing::Test {
protected:
    // The Log folder exists from the start because restored log names are checked against it. The
    // snapshot file is only named here; each test decides what lies in its place.
    CrashFileTest() {
        p.ProgramDir = dir.path();
        fs::create_directories(dir / "Log");
        file = Utf8Path(dir / "crash.json");
    }
    void Write(const std::string& text) { WriteFileBytes(file, text); }
    std::string LogName(const std::string& name) { return Utf8Path(dir / "Log" / name); }
    // The names from Filled() point to /plant, outside this test's program folder, and would be
    // replaced on reading. Names in the temporary Log folder make this a snapshot that is restored
    // as it stands.
    json Snapshot() {
        ProgVarRec pv = Filled();
        pv.LogInfo_FileName = LogName("21_12_2026__14_03_07.log");
        pv.LogTermo_FileName = LogName("Termo_21_12_2026__14_03_07.log");
        return ProgVarToJson(pv);
    }
    TempDir dir;
    Plant p;
    std::string file;
};

TEST_F(CrashFileTest, OnlyTheSwitchAsTheFirstOfTwoParametersReadsTheFile) {
    Write(Snapshot().dump());
    struct Case {
        std::vector<std::string> args;
        bool applied;
    };
    // None of these may touch the file, so one file serves all rounds; the successful call comes
    // after the loop because it deletes it.
    const Case cases[] = {
        {{}, false},
        {{"/CrashFile"}, false},
        {{file, "/CrashFile"}, false},  // the switch as the second parameter
        {{"/crashfile", file}, false},
        {{"-CrashFile", file}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadCrashSnapshot(p, c.args), c.applied);
        EXPECT_TRUE(fs::exists(file));
        EXPECT_EQ(p.ProgVar.Logic.Col1.Mode, 0);
    }
    SnapshotNotes notes;
    // Set beforehand to show that the call resets the notes it is given. The extra third argument
    // does not stop the restore.
    notes.logNamesReplaced = true;
    EXPECT_TRUE(ReadCrashSnapshot(p, {"/CrashFile", file, "extra"}, &notes));
    EXPECT_FALSE(notes.logNamesReplaced);
    EXPECT_FALSE(fs::exists(file));  // gone after a restore
    EXPECT_EQ(p.ProgVar.Logic.Col1.Mode, 4);
    EXPECT_EQ(p.ProgVar.IsWin9x, 1);  // replaced by the snapshot's value
    EXPECT_EQ(p.ProgVar.Sensors.PortID, 0x7FFF00001234);
    EXPECT_EQ(p.ProgVar.LogInfo_FileName, LogName("21_12_2026__14_03_07.log"));
}

TEST_F(CrashFileTest, WhatBecomesOfTheFile) {
    // The depth is the point of this text: a reader that recursed once per bracket could run out
    // of stack.
    std::string nested(100000, '[');
    nested += std::string(100000, ']');
    struct Case {
        const char* what;
        std::function<void()> make;
        bool applied;
        bool kept;
    };
    // Whether the state is applied and whether the file stays are separate results. An empty file
    // is the one that stays; text that is not JSON is removed without being applied, while a root
    // array is valid JSON that names no field, so it is applied as an all-zero record.
    const Case cases[] = {
        {"missing", [] {}, false, false},
        {"empty", [&] { Write(""); }, false, true},
        {"not JSON", [&] { Write("{\"Logic\": {\"Col1\": "); }, false, false},
        {"a root array", [&] { Write("[1, {\"Logic\": {\"Alarm\": 1}}]"); }, true, false},
        {"100000 nested arrays", [&] { Write(nested); }, true, false},
        {"a snapshot", [&] { Write(Snapshot().dump(2)); }, true, false},
        {"read-only", [&] {
             Write(Snapshot().dump());
             // On POSIX systems deleting a file depends on the permissions of its folder, so a
             // file that cannot be written must still be gone after the restore.
             fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
         },
         true, false},
        {"1 GB", [&] {
             Write(Snapshot().dump());
             // The file still begins with a complete snapshot, but the added space reads as zero
             // bytes. It is refused and removed, and the state stays as it was.
             fs::resize_file(file, uintmax_t{1} << 30);  // sparse: costs no disk
         },
         false, false},
    };
    for (const Case& c : cases) {
        // Clears what the previous round may have left, such as the empty file that is kept.
        fs::remove(file);
        p.ProgVar = Filled();
        // 9 differs both from the 4 in the snapshot and from the 0 of a cleared record, so finding
        // it again means that the state was not touched.
        p.ProgVar.Logic.Col1.Mode = 9;
        c.make();
        EXPECT_EQ(ReadCrashSnapshot(p, {"/CrashFile", file}), c.applied) << c.what;
        EXPECT_EQ(fs::exists(file), c.kept) << c.what;
        if (!c.applied) EXPECT_EQ(p.ProgVar.Logic.Col1.Mode, 9) << c.what;
        // The two excluded cases carry the values of Filled(), with Alarm 1 and two sensors; the
        // other applied texts are arrays without any known field.
        if (c.applied && std::string(c.what) != "a snapshot" && std::string(c.what) != "read-only") {
            EXPECT_EQ(p.ProgVar.Logic.Alarm, 0) << c.what;  // all zero
            EXPECT_TRUE(p.ProgVar.Sensors.Sensor.empty()) << c.what;
        }
    }
}

TEST_F(CrashFileTest, LogNamesOutsideTheLogFolderAreReplacedByFreshOnes) {
    fs::create_directories(dir / "Log" / "sub");
    struct Case {
        std::string info;
        bool accepted;
    };
    // A name is accepted if it is an absolute path to a file directly in Log and holds no tab or
    // line break; letters outside ASCII are fine. The path through ".." starts with the Log folder
    // as text but leads out of it, and Log itself lies in the program folder, not in Log.
    const Case cases[] = {
        {LogName("21_12_2026__14_03_07.log"), true},
        {LogName("мой журнал.log"), true},
        {Utf8Path(dir / "Log" / ".." / "Setting.ini"), false},
        {Utf8Path(dir / "Setting.ini"), false},
        {Utf8Path(dir / "Log" / "sub" / "a.log"), false},
        {"/etc/passwd", false},
        {"Log/relative.log", false},
        {Utf8Path(dir / "Log"), false},
        {"", false},
        {LogName("t\r\nx.log"), false},
        {LogName("t\nx.log"), false},
        {LogName("t\rx.log"), false},
        {LogName("t\tx.log"), false},
    };
    for (const Case& c : cases) {
        json j = Snapshot();
        j["LogInfo_FileName"] = c.info;
        Write(j.dump());
        SnapshotNotes notes;
        ASSERT_TRUE(ReadCrashSnapshot(p, {"/CrashFile", file}, &notes)) << c.info;
        // An empty name names no file: it is told as such, not as one that pointed elsewhere.
        EXPECT_EQ(notes.logNamesReplaced, !c.accepted && !c.info.empty()) << c.info;
        EXPECT_EQ(notes.logNamesMissing, c.info.empty()) << c.info;
        const std::string& got = p.ProgVar.LogInfo_FileName;
        if (c.accepted) {
            EXPECT_EQ(got, c.info);
        } else {
            // A replacement must satisfy the same rule as an accepted name. It also must not start
            // with Termo_, the prefix that the temperature log's name carries here.
            EXPECT_EQ(PathFromUtf8(got).parent_path(), dir / "Log") << got;
            EXPECT_TRUE(got.ends_with(".log")) << got;
            EXPECT_EQ(PathFromUtf8(got).filename().string().rfind("Termo_", 0), std::string::npos) << got;
        }
        EXPECT_EQ(p.ProgVar.LogTermo_FileName, LogName("Termo_21_12_2026__14_03_07.log"));  // the good one stays
    }
}

TEST_F(CrashFileTest, ASnapshotThatNamesNoLogFileIsToldSoNotAsPointingOutsideLog) {
    struct Case {
        const char* what;
        std::string text;
        bool missing;
        bool replaced;
    };
    json outside = Snapshot();
    outside["LogInfo_FileName"] = "/etc/passwd";
    json termoOnly = Snapshot();
    // Only one of the two names is removed, which shows that a single absent name is enough to set
    // logNamesMissing.
    termoOnly.erase("LogInfo_FileName");
    const Case cases[] = {
        {"a root array", "[1, 2]", true, false},
        {"a root number", "5", true, false},
        {"an object without the names", "{\"Logic\": {\"Alarm\": 0}}", true, false},
        {"one name missing", termoOnly.dump(), true, false},
        {"one name outside", outside.dump(), false, true},
        {"both names good", Snapshot().dump(), false, false},
    };
    for (const Case& c : cases) {
        Write(c.text);
        SnapshotNotes notes;
        ASSERT_TRUE(ReadCrashSnapshot(p, {"/CrashFile", file}, &notes)) << c.what;
        EXPECT_EQ(notes.logNamesMissing, c.missing) << c.what;
        EXPECT_EQ(notes.logNamesReplaced, c.replaced) << c.what;
        // Whatever the notes say, both names must be usable afterwards: a missing or refused one
        // has been given a fresh name in Log.
        EXPECT_TRUE(IsProgramLogFile(dir.path(), p.ProgVar.LogInfo_FileName)) << c.what;
        EXPECT_TRUE(IsProgramLogFile(dir.path(), p.ProgVar.LogTermo_FileName)) << c.what;
    }
}

TEST_F(CrashFileTest, ALinkInTheSnapshotsPlaceIsRemovedUnreadAndItsTargetLeftAlone) {
    const fs::path target = dir / "elsewhere.json";
    for (const bool targetExists : {true, false}) {
        SCOPED_TRACE(targetExists ? "a link to a snapshot elsewhere" : "a link to nothing");
        fs::remove(target);
        if (targetExists) {
            WriteFileBytes(target, Snapshot().dump());
            // Read-only is a mode the reader could be tempted to change before deleting, so a
            // change that went through the link to its target would show below.
            fs::permissions(target, fs::perms::owner_read);
        }
        // create_symlink throws if the name is taken, so the second round also depends on the
        // first link having been removed.
        fs::create_symlink(target, file);
        p.ProgVar = ProgVarRec{};
        SnapshotNotes notes;
        EXPECT_FALSE(ReadCrashSnapshot(p, {"/CrashFile", file}, &notes)) << "a fresh start";
        EXPECT_EQ(notes.refusedLink, file);
        EXPECT_EQ(p.ProgVar.Logic.Col1.Mode, 0);
        // exists() on the path would follow the link and report a dangling one as absent;
        // symlink_status looks at the link itself.
        EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << "the link is removed";
        EXPECT_EQ(fs::exists(target), targetExists);
        if (targetExists) {
            EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read) << "its mode unchanged";
            EXPECT_EQ(ReadFileBytes(target), Snapshot().dump());
        }
    }
}

TEST(CrashFileArgument, ARelativePathIsTakenWhereTheProgramWasStarted) {
    const fs::path start = fs::absolute("plant");
    const std::string elsewhere = Utf8Path(fs::absolute("other") / "snap.json");
    struct Case {
        std::vector<std::string> given, resolved;
    };
    // The argument is rewritten in place only when the first one is exactly /CrashFile and the
    // second is a relative, non-empty path. An absolute path, an empty one and any other order or
    // spelling stay as given, and so do further arguments.
    const Case cases[] = {
        {{"/CrashFile", "snap.json"}, {"/CrashFile", Utf8Path(start / "snap.json")}},
        {{"/CrashFile", "sub/снимок.json", "x"}, {"/CrashFile", Utf8Path(start / PathFromUtf8("sub/снимок.json")), "x"}},
        {{"/CrashFile", elsewhere}, {"/CrashFile", elsewhere}},
        {{"/CrashFile", ""}, {"/CrashFile", ""}},
        {{"/CrashFile"}, {"/CrashFile"}},
        {{"snap.json", "/CrashFile"}, {"snap.json", "/CrashFile"}},
        {{"/crashfile", "snap.json"}, {"/crashfile", "snap.json"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.given;
        ResolveCrashFileArgument(args, start);
        EXPECT_EQ(args, c.resolved);
    }
}

TEST_F(CrashFileTest, ALinkInTheLogFolderIsNoLogFileOfTheProgram) {
    WriteFileBytes(dir / "Setting.ini", "[Logic]\r\n");
    // By its path out.log lies directly in Log, but writing to it would change Setting.ini, so the
    // link has to be refused.
    fs::create_symlink(dir / "Setting.ini", dir / "Log" / "out.log");
    EXPECT_FALSE(IsProgramLogFile(dir.path(), LogName("out.log")));
    // new.log does not exist yet: a name may be accepted before its file is created.
    EXPECT_TRUE(IsProgramLogFile(dir.path(), LogName("new.log")));
    // The program folder itself may be reached through a link.
    fs::create_directory_symlink(dir.path(), dir / "via");
    // As text dir/via/Log and dir/Log differ, so the name belongs to the folder only once the link
    // is resolved.
    EXPECT_TRUE(IsProgramLogFile(dir / "via", LogName("new.log")));
}

}  // namespace
