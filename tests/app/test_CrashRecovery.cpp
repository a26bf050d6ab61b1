// Restart recovery through the program's own start-up: a snapshot on the command line, the
// main window, the log file and the output device's word.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>

#include <filesystem>

#include "FakeHid.h"
#include "app/App.h"
#include "core/Clock.h"
#include "core/CrashSnapshot.h"
#include "graph/Graph.h"
#include "core/Settings.h"
#include "support/QtApp.h"
#include "support/TempDir.h"
#include "ui/MainWindow.h"
#include "ui/Widgets.h"
#include "usb/USB.h"

namespace {

namespace fs = std::filesystem;

QApplication& QtApp() { return TestApplication("test_crash_recovery"); }

// Runs the event loop for at least ms milliseconds of real time. Called like this, processEvents
// returns at once when nothing is pending, so the elapsed time and not an empty queue ends the
// loop, and events that arrive meanwhile are still served.
void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A DS18B20 with a reading already in place. Temperatures are in tenths of a degree, so 785 is
// 78.5 °C. Just the first byte of the serial number is set here, so the sensors of one record need
// different serial values to be told apart.
SensorParam Sensor(uint8_t serial, uint8_t role, int16_t termo) {
    SensorParam s;
    s.SN.Type = kFamilyDS18B20;
    s.SN.Number[0] = serial;
    s.Use = role;
    s.Termo = termo;
    s.UpdateCount = 4;
    s.Flag = SensorTermo;
    return s;
}

// The state of a plant that was running well: safety sensors cool, the column at 78.5 C.
ProgVarRec Running(const TempDir& dir) {
    // Both log names lie in the Log folder below dir, which the restore demands before it goes on
    // with an old file. Naming them creates nothing: a test that needs an old log has to write it
    // first.
    ProgVarRec pv;
    pv.LogInfo_FileName = Utf8Path(dir / "Log" / "21_12_2026__14_03_07.log");
    pv.LogTermo_FileName = Utf8Path(dir / "Log" / "Termo_21_12_2026__14_03_07.log");
    pv.Sensors.Sensor = {Sensor(1, RoleSafety1, 300), Sensor(2, RoleSafety2, 250), Sensor(3, RoleColumn, 785)};
    pv.Sensors.PortID = 42;
    Logic_Col1& c = pv.Logic.Col1;
    c.Status = StatusRunning;
    c.Mode = 4;
    c.PWM = 50;
    // 1000 ml an hour as ml per second, about 0.278. With PWM at 50 the next line halves it to
    // about 0.139, the 0.14 ml a tick that the volume checks reckon with.
    c.Volume = 1000.0 / 3600;
    c.VolumePWM = c.Volume / 2;
    c.v0_Volume = 10;
    c.v1_Volume = 1000;
    c.v2_Volume = 312.5;
    // This text comes back at the end of the restart line in the log, so it has to stay equal to
    // the tail of kRestartLine.
    pv.Crash = {1, "сигнал SIGSEGV: обращение к недоступной памяти"};
    return pv;
}

// Sends the plant's present outputs to a fake device and reads back the word that arrived. The
// device and the link are new on each call, so earlier reports cannot leak in. The word sits in
// bytes 1 and 2 of the last report, low byte first: 0x34 and 0x12 give 0x1234. With no report the
// result is 0, so a check for a set bit fails instead of reading an empty list.
uint16_t OutputWordNow(Plant& p) {
    FakeHidBackend hid;
    auto dev = hid.Add(kOutputVendorId, kOutputProductId, 0x0100);
    OutputLink link(hid);
    OutputExchange(p, link);
    if (dev->reports.empty()) return 0;
    return static_cast<uint16_t>(dev->reports.back()[1] | (dev->reports.back()[2] << 8));
}

// Splits a log file into its messages. A UTF-8 byte order mark is skipped first, since its three
// bytes would shift the cut of the time stamp in the first line. A last line without a line break
// is kept, and a line break at the very end adds no empty line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) at = 3;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        // Without the time stamp "[dd/mm/yyyy hh:ii:ss]  ".
        const std::string line = text.substr(at, end - at);
        // The stamp is 21 characters with its brackets and two spaces follow, which makes 23. A
        // line no longer than that holds no message after a stamp and is kept whole.
        out.push_back(line.size() > 23 ? line.substr(23) : line);
        at = end + 2;
    }
    return out;
}

// Compares whole messages, not parts of them, so it works on the result of Lines, where the stamps
// are gone.
bool Has(const std::vector<std::string>& lines, const std::string& s) {
    return std::find(lines.begin(), lines.end(), s) != lines.end();
}

// A fixed beginning followed by the crash text that Running puts into the snapshot.
const char* const kRestartLine =
    "Программа была перезапущена. Подробности ошибки; сигнал SIGSEGV: обращение к недоступной памяти";
const char* const kBlockLine = "Работа колонок 'Ректификация' и 'Дистилляция' заблокирована до перезапуска программы!";

// One restart: edit changes the record from Running before it is written out, and check looks at
// the program while it still runs, with the log as it stood just before.
struct RestoreCase {
    const char* what;
    std::function<void(ProgVarRec&)> edit;
    std::function<void(Application&, const std::vector<std::string>& log)> check;
};

// Google Test builds a new fixture for each test, so a test starts with an empty folder of its
// own, but the cases looped over inside one test share that folder and what earlier cases left in
// it. The Qt application is made in SetUp because Start creates widgets, which need one.
class CrashRecovery : public testing::Test {
protected:
    void SetUp() override { QtApp(); }
    // Starts the program on the snapshot; the log lines are the message log file's.
    void Restore(const ProgVarRec& pv, const std::function<void(Application&, const std::vector<std::string>&)>& check) {
        // The usual way in: the record is written as JSON and handed on as text. Tests that need a
        // snapshot no record could produce call the text version directly.
        Restore(ProgVarToJson(pv).dump(), check);
    }
    // Plays one whole restart: write the snapshot, start with the switch as first parameter, let
    // posted events run, check, shut down. The check comes before Shutdown, so it sees live
    // widgets and the running plant.
    void Restore(const std::string& text, const std::function<void(Application&, const std::vector<std::string>&)>& check) {
        const fs::path file = dir / "snapshot.json";
        WriteFileBytes(file, text);
        Application app(dir.path());
        app.SetArguments({"/CrashFile", Utf8Path(file)});
        // A failure here leaves this helper only: check is not called, and the calling test goes
        // on with its next case.
        ASSERT_TRUE(app.Start());
        Pump(50);  // the posted click of a manual valve
        // Start uses the snapshot up. If the file stayed, the same state could be restored a
        // second time.
        EXPECT_FALSE(fs::exists(file));
        // The name is taken from the plant and not from the snapshot, because a refused name is
        // replaced by that of a fresh file. Read at this point, the log holds no lines from the
        // shutdown.
        check(app, Lines(ReadFileBytes(PathFromUtf8(app.plant().ProgVar.LogInfo_FileName))));
        app.Shutdown();
    }
    TempDir dir;
};

TEST_F(CrashRecovery, TheColumnsTakeUpWhereTheyWere) {
    const RestoreCase cases[] = {
        {"paused, manual valve 3",
         [](ProgVarRec& pv) {
             pv.Logic.Col1.Status = StatusPaused;
             pv.Logic.Col1.ControlValves = 3;
         },
         [](Application& app, const std::vector<std::string>&) {
             MainForm& f = app.window()->form();
             EXPECT_EQ(app.plant().ProgVar.Logic.Col1.Status, StatusPaused);
             EXPECT_EQ(app.plant().ProgVar.Logic.Col1.ControlValves, 3);
             // ControlValves counts from 1 and the form's valve buttons from 0, so valve 3 is
             // valve[2].
             EXPECT_TRUE(f.valve[2]->isVisible() && f.valve[2]->isChecked());
             EXPECT_FALSE(f.valve[0]->isChecked() || f.valve[1]->isChecked());
             EXPECT_EQ(f.valve[2]->text(), QString("Откр."));
             EXPECT_EQ(f.lampState[5], LampOn);
             EXPECT_EQ(f.lampState[4], LampOff);
             // The restored valve has to reach the device as well as the form, so the bit is
             // looked up in the word really sent.
             EXPECT_TRUE(OutputWordNow(app.plant()) & OutValve3);
             EXPECT_EQ(app.window()->Text(DisplayText::Col1Status), kCol1PausedText);
         }},
        {"running, manual valve 2",
         [](ProgVarRec& pv) { pv.Logic.Col1.ControlValves = 2; },
         [](Application& app, const std::vector<std::string>& log) {
             MainForm& f = app.window()->form();
             const Logic_Col1& c = app.plant().ProgVar.Logic.Col1;
             EXPECT_EQ(c.ControlValves, 0);  // manual valves act only while stopped or paused
             EXPECT_FALSE(f.valve[1]->isChecked() || f.valve[1]->isVisible());
             // Mode, PWM and volumes go on; no start line.
             EXPECT_EQ(c.Status, StatusRunning);
             EXPECT_EQ(c.Mode, 4);
             EXPECT_EQ(c.PWM, 50);
             // The column is running again, so ticks since the start may have added spirit. The
             // other volume does not grow in this mode and has to match.
             EXPECT_GE(c.v2_Volume, 312.5);
             EXPECT_DOUBLE_EQ(c.v1_Volume, 1000);
             EXPECT_TRUE(f.button[BtnCol1Pause]->isEnabled() && f.button[BtnCol1Stop]->isEnabled());
             EXPECT_FALSE(f.button[BtnCol1Start]->isEnabled());
             EXPECT_FALSE(Has(log, "Начата работа колонки 1 (Ректификация)"));
         }},
        {"alarm latched, column 1 in mode 4",
         [](ProgVarRec& pv) { pv.Logic.Alarm = 1; },
         [](Application& app, const std::vector<std::string>& log) {
             MainForm& f = app.window()->form();
             // The snapshot says running, but the latched alarm wins: the column is stopped on the
             // way up, which is why a stop line is expected in the log. The latch itself outlives
             // the restart and keeps the buttons of columns 1 and 2 disabled.
             EXPECT_EQ(app.plant().ProgVar.Logic.Col1.Status, StatusStopped);
             EXPECT_EQ(app.plant().ProgVar.Logic.Alarm, 1);
             EXPECT_TRUE(Has(log, "Остановлена работа колонки 1 (Ректификация)"));
             EXPECT_TRUE(Has(log, kBlockLine));
             for (ButtonId b : {BtnCol1Start, BtnCol1Pause, BtnCol1Stop, BtnCol1Skip, BtnCol2Start, BtnCol2Stop})
                 EXPECT_FALSE(f.button[b]->isEnabled()) << b;
             EXPECT_EQ(f.lampState[0], LampAlarm);
         }},
        {"columns 2 and 3 running",
         [](ProgVarRec& pv) {
             pv.Logic.Col1 = {};
             pv.Logic.Col2.Work = 1;
             pv.Logic.Col3.Work = 1;
             // Columns 2 and 3 get sensors in their own roles, at 60.0 and 85.0 °C; the three from
             // Running do not cover those roles.
             pv.Sensors.Sensor.push_back(Sensor(4, RoleStillPot, 600));
             pv.Sensors.Sensor.push_back(Sensor(5, RoleMash, 850));
         },
         [](Application& app, const std::vector<std::string>& log) {
             MainForm& f = app.window()->form();
             EXPECT_EQ(f.lampState[6], LampOn);
             EXPECT_TRUE(f.button[BtnCol2Stop]->isEnabled() && f.button[BtnCol3Stop]->isEnabled());
             EXPECT_FALSE(f.button[BtnCol2Start]->isEnabled() || f.button[BtnCol3Start]->isEnabled());
             // Taking up work is not a start: the columns run and their stop buttons are enabled,
             // yet no start line may appear.
             EXPECT_FALSE(Has(log, "Начата работа колонки 2 (Дистилляция)"));
             EXPECT_FALSE(Has(log, "Начата работа колонки 3 (Брага)"));
         }},
    };
    for (const RestoreCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one log name and a restored program appends to the old file. Without
        // this, a line left by an earlier case could satisfy or break the check of a later one.
        fs::remove_all(dir / "Log");
        ProgVarRec pv = Running(dir);
        c.edit(pv);
        Restore(pv, [&](Application& app, const std::vector<std::string>& log) {
            // The old file goes on, and the restart line comes first.
            EXPECT_EQ(app.plant().ProgVar.LogInfo_FileName, pv.LogInfo_FileName);
            // Guards the access to log[0]. It leaves just this lambda, so the shutdown in Restore
            // still takes place.
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log[0], kRestartLine);
            c.check(app, log);
        });
    }
}

TEST_F(CrashRecovery, LogNamesFromOutsideTheLogFolderGiveFreshFilesAndAWarning) {
    ProgVarRec pv = Running(dir);
    // A name in the program folder but not in Log, and the settings file at that. Were it
    // accepted, log lines would be appended to the settings.
    pv.LogInfo_FileName = Utf8Path(dir / "Setting.ini");
    Restore(pv, [&](Application& app, const std::vector<std::string>& log) {
        EXPECT_EQ(PathFromUtf8(app.plant().ProgVar.LogInfo_FileName).parent_path(), dir / "Log");
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[0], kRestartLine);
        EXPECT_NE(log[1].find("начат новый лог-файл"), std::string::npos) << log[1];
        // Refusing the name costs the log file only: the state of the column is restored all the
        // same.
        EXPECT_EQ(app.plant().ProgVar.Logic.Col1.Mode, 4);
    });
    // The file may be absent or hold other text, but no log message. The existence test comes
    // first so that a missing file is not read.
    EXPECT_FALSE(fs::exists(dir / "Setting.ini") && ReadFileBytes(dir / "Setting.ini").find("Программа") != std::string::npos);
}

// The first tick after the restore shows every field from the restored state, not only the
// ones the mode in force writes.
TEST_F(CrashRecovery, TheVolumeFieldsShowTheRestoredVolumesAtOnce) {
    struct Case {
        const char* what;
        std::function<void(ProgVarRec&)> edit;
        const char* volume1;
        const char* volume2;
    };
    // Volumes are kept in ml and shown in litres with three decimals. 312.5 ml is 0.3125, a tie
    // that has to go up to 0.313; rounding to even would show 0.312. At 0.14 ml a tick about seven
    // ticks fit in before the field would turn to 0.314.
    const Case cases[] = {
        {"mode 4 running", [](ProgVarRec&) {}, "1.000", "0.313"},
        {"mode 4 running, spirit valve closed", [](ProgVarRec& pv) { pv.Logic.Col1.v2_CloseState = 1; }, "1.000", "0.313"},
        {"mode 4 paused", [](ProgVarRec& pv) { pv.Logic.Col1.Status = StatusPaused; }, "1.000", "0.313"},
        {"mode 5 running",
         [](ProgVarRec& pv) {
             pv.Logic.Col1.Mode = 5;
             pv.Logic.Col1.PWM = 20;
         },
         "1.000", "0.313"},
        {"mode 3 running, just begun",
         [](ProgVarRec& pv) {
             // With both volumes back at zero, this case tells a restored zero from a field that
             // was not filled in.
             pv.Logic.Col1.Mode = 3;
             pv.Logic.Col1.v1_Volume = 0;
             pv.Logic.Col1.v2_Volume = 0;
         },
         "0.000", ""},
        {"stopped after a run", [](ProgVarRec& pv) { pv.Logic.Col1.Status = StatusStopped; pv.Logic.Col1.Mode = 0; },
         "1.000", "0.313"},
        {"alarm latched in mode 4", [](ProgVarRec& pv) { pv.Logic.Alarm = 1; }, "1.000", "0.313"},
        {"never run", [](ProgVarRec& pv) { pv.Logic.Col1 = {}; }, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir / "Log");
        ProgVarRec pv = Running(dir);
        c.edit(pv);
        Restore(pv, [&](Application& app, const std::vector<std::string>&) {
            const MainWindow& w = *app.window();
            // 312.5 ml, and a tick of spirit (0.14 ml) changes no digit shown.
            EXPECT_EQ(w.Text(DisplayText::Volume1), c.volume1);
            EXPECT_EQ(w.Text(DisplayText::Volume2), c.volume2);
        });
    }
}

// The snapshot is valid JSON of the wrong shape, a list where an object belongs. The program still
// starts, and its warning has to give the real reason: no name was there, which is not the same as
// a name that was refused.
TEST_F(CrashRecovery, ASnapshotNamingNoLogFileSaysSoNotThatItPointedOutsideLog) {
    Restore(std::string("[1, 2]"), [&](Application& app, const std::vector<std::string>& log) {
        EXPECT_EQ(PathFromUtf8(app.plant().ProgVar.LogInfo_FileName).parent_path(), dir / "Log");
        ASSERT_GE(log.size(), 2u);
        // The crash text would follow the semicolon. The list carries none, so the line ends in a
        // space, which Lines does not trim.
        EXPECT_EQ(log[0], "Программа была перезапущена. Подробности ошибки; ");
        EXPECT_EQ(log[1], "Файл восстановления не называл лог-файла: начат новый лог-файл.");
        for (const std::string& line : log) EXPECT_EQ(line.find("указывало не в папку"), std::string::npos) << line;
    });
}

#ifndef _WIN32
// The link points to a good snapshot of a running column, so a stopped column can only mean that
// the link was not followed. Restore is not used because it would write a plain file in the link's
// place.
TEST_F(CrashRecovery, ALinkInTheSnapshotsPlaceGivesAFreshStartAndAWarning) {
    const fs::path target = dir / "elsewhere.json";
    WriteFileBytes(target, ProgVarToJson(Running(dir)).dump());
    // An unusual mode on the target: if start-up changed permissions through the link, the
    // comparison further down would show it.
    fs::permissions(target, fs::perms::owner_read);
    const fs::path file = dir / "snapshot.json";
    fs::create_symlink(target, file);
    Application app(dir.path());
    app.SetArguments({"/CrashFile", Utf8Path(file)});
    ASSERT_TRUE(app.Start());
    EXPECT_EQ(app.plant().ProgVar.Logic.Col1.Status, StatusStopped);
    // symlink_status looks at the link itself. A plain exists follows it and would call a link
    // with a missing target gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read);
    app.Shutdown();
    // Unlike in Restore, the log is read after the shutdown; app is still in scope, so its record
    // can still be asked for the name.
    const std::vector<std::string> log = Lines(ReadFileBytes(PathFromUtf8(app.plant().ProgVar.LogInfo_FileName)));
    bool warned = false;
    for (const std::string& line : log) warned |= line.find("оказался ссылкой на другой файл") != std::string::npos;
    EXPECT_TRUE(warned);
}
#endif

// A snapshot with values the parser cannot hold and a log name with a line break in it: the
// rest is restored, the operator is told which members were lost, and the name is refused.
TEST_F(CrashRecovery, WhatCanBeReadIsRestoredAndTheRestIsNamedInAWarning) {
    ProgVarRec pv = Running(dir);
    // This value and the 777 below are there to be found in the JSON text. 123.25 is exact in
    // binary, so it is written with just these digits.
    pv.Logic.Col1.v0_Volume = 123.25;
    pv.Sensors.Sensor[0].TermoLog = 777;
    // The folder is right, so a check of the folder alone would let this name through; the line
    // break has to be noticed too.
    pv.LogTermo_FileName = Utf8Path(dir / "Log" / "t\r\nx.log");
    std::string text = ProgVarToJson(pv).dump();
    // The bad values are put into the finished text because the record cannot carry them there:
    // 1e400 is beyond the largest double, about 1.8e308, and NaN is not valid JSON.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"\"v0_Volume\":123.25", "\"v0_Volume\":1e400"},
                                   {"\"TermoLog\":777", "\"TermoLog\":NaN"}}) {
        // If the JSON were ever laid out differently, say with a space after the colon, the test
        // stops here instead of running on an undamaged snapshot.
        ASSERT_NE(text.find(from), std::string::npos) << from;
        text.replace(text.find(from), from.size(), to);
    }
    Restore(text, [&](Application& app, const std::vector<std::string>& log) {
        const ProgVarRec& now = app.plant().ProgVar;
        EXPECT_EQ(now.Logic.Col1.Mode, 4);
        EXPECT_EQ(now.Logic.Col1.Status, StatusRunning);
        EXPECT_DOUBLE_EQ(now.Logic.Col1.v1_Volume, 1000);
        EXPECT_EQ(now.Sensors.Sensor.size(), 3u);
        // The two log names are judged separately: this one is good and goes on, while the
        // temperature log gets a fresh name in the same folder.
        EXPECT_EQ(now.LogInfo_FileName, pv.LogInfo_FileName);
        EXPECT_EQ(PathFromUtf8(now.LogTermo_FileName).parent_path(), dir / "Log");
        EXPECT_EQ(now.LogTermo_FileName.find_first_of("\r\n"), std::string::npos) << now.LogTermo_FileName;
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[0], kRestartLine);
        EXPECT_EQ(log[1],
                  "Не удалось прочитать из файла восстановления: Logic.Col1.v0_Volume, Sensors.Sensor[0].TermoLog. "
                  "Эти значения взяты нулевыми (строки пустыми).");
        EXPECT_NE(log[2].find("начат новый лог-файл"), std::string::npos) << log[2];
    });
    // The record holding a clean name is not enough, so the folder is searched for a file made
    // under the refused one.
    for (const auto& e : fs::directory_iterator(dir / "Log"))
        EXPECT_EQ(e.path().filename().string().find_first_of("\r\n"), std::string::npos) << e.path();
}

// Work of columns 2 and 3 is a byte: a value other than 0 and 1 (2, or -1 stored as 255) is
// taken as running, said so, and the column stops when asked like any running one.
TEST_F(CrashRecovery, AWorkOtherThanZeroOrOneRunsAndCanBeStopped) {
    struct Case {
        int column;
        uint8_t work;
        const char* line;
    };
    const Case cases[] = {
        {ColDistillation, 2, "Состояние колонки 2 (Дистилляция) в файле восстановления Work = 2 (ожидалось 0 или 1): колонка считается работающей."},
        {ColMash, 255, "Состояние колонки 3 (Брага) в файле восстановления Work = 255 (ожидалось 0 или 1): колонка считается работающей."},
    };
    // The log is not cleared between these cases. That does no harm, since the expected line names
    // the column and its value, so the first case cannot satisfy the second.
    for (const Case& c : cases) {
        ProgVarRec pv = Running(dir);
        // Their own sensors, so that the first tick keeps them running.
        pv.Sensors.Sensor.push_back(Sensor(4, RoleStillPot, 600));
        pv.Sensors.Sensor.push_back(Sensor(5, RoleMash, 260));
        (c.column == ColDistillation ? pv.Logic.Col2.Work : pv.Logic.Col3.Work) = c.work;
        Restore(pv, [&](Application& app, const std::vector<std::string>& log) {
            Plant& p = app.plant();
            // A reference into the live record: the same name shows the value before the stop
            // command and after it.
            uint8_t& work = c.column == ColDistillation ? p.ProgVar.Logic.Col2.Work : p.ProgVar.Logic.Col3.Work;
            // The odd value is replaced by 1 and not carried along, so 255 does not stay in the
            // record.
            EXPECT_EQ(work, 1) << c.line;
            EXPECT_TRUE(Has(log, c.line)) << c.line;
            EXPECT_TRUE(ColumnCommand(p, c.column, CmdStop, 1));
            EXPECT_EQ(work, 0) << c.line;
        });
    }
}

// A restart in the middle of the day: the graph shows the day from the temperature log again,
// straight from each logged value to the next, the silence of more than a minute as a gap.
TEST_F(CrashRecovery, TheGraphHasTheDaysHistoryBack) {
    const LocalTime now = SystemClock().Now();
    const int32_t t0 = GraphTime(now);
    // Seconds since midnight taken off the present time: at 14:03:07 that is 50587.
    const int32_t midnight = t0 - (now.Hour * 3600 + now.Minute * 60 + now.Second);
    // Ten minutes back, or from midnight on when the day is younger.
    const int32_t first = std::max(midnight, t0 - 600);
    ProgVarRec pv = Running(dir);
    const auto line = [](int32_t t, const char* cells) {
        return FormatDateTime("[%dd/%mm/%yyyy %hh:%ii:%ss]  ", GraphLocalTime(t)) + cells + "\r\n";
    };
    std::string log = "\xEF\xBB\xBF";
    // Five seconds before midnight, with 99.9 in every cell so that it would stand out if it got
    // into the graph.
    log += line(midnight - 5, "d1 99.9 °C      d2 99.9 °C      d3 99.9 °C      d4 99.9 °C      d5 99.9 °C      d6 99.9 °C");
    log += line(first, "d1 24.5 °C      d2 ошибка       d3 78.1 °C      d4 не назначен  d5 -3.5 °C      d6 не назначен");
    log += line(first + 10, "d1 25.5 °C      d2 25.0 °C      d3 78.1 °C      d4 60.0 °C      d5 -3.5 °C      d6 20.0 °C");
    fs::create_directories(dir / "Log");
    // The history is rebuilt during Start from the file the snapshot names, so the log has to be
    // complete before Restore is called.
    WriteFileBytes(PathFromUtf8(pv.LogTermo_FileName), log);
    Restore(pv, [&](Application& app, const std::vector<std::string>&) {
        const GraphHistory& h = app.graph().History;
        ASSERT_GE(h.size(), static_cast<size_t>(t0 - first)) << "the day's history is not back";
        // The history begins at the first line of today and has one point a second, so h[i] stands
        // for i seconds after first. The index checks below rely on that.
        EXPECT_EQ(h.front().Date, first);  // yesterday's line is not today's graph
        // Readings in tenths: 24.5 becomes 245 and -3.5 becomes -35. An error and an unassigned
        // point both become kNoTermo.
        const std::array<int16_t, kGraphRoles> atFirst = {245, kNoTermo, 781, kNoTermo, -35, kNoTermo};
        const std::array<int16_t, kGraphRoles> atTen = {255, 250, 781, 600, -35, 200};
        EXPECT_EQ(h[0].Termo, atFirst);
        // Half-way the curve stands half-way; next to an error or an unassigned point it is held.
        const std::array<int16_t, kGraphRoles> atFive = {250, kNoTermo, 781, kNoTermo, -35, kNoTermo};
        // Five of the ten seconds between the lines: the first curve goes from 24.5 to 25.5 and
        // stands at 25.0. The second has a value only at the far end, so there is nothing to draw
        // a slope from and it stays without a reading until then.
        EXPECT_EQ(h[5].Termo, atFive);
        EXPECT_EQ(h[10].Termo, atTen);
        // Shortly after midnight the history is too short to reach past the hold, so the end of
        // the hold is checked only when there is a point for it.
        if (t0 - first > 10 + kGraphRefillHoldSeconds + 1) {
            // The last logged value lasts through the second numbered kGraphRefillHoldSeconds
            // after it, and the next second has none.
            EXPECT_EQ(h[10 + kGraphRefillHoldSeconds].Termo, atTen);
            EXPECT_EQ(h[10 + kGraphRefillHoldSeconds + 1].Termo[0], kNoTermo) << "a silence held as a reading";
        }
        // One point per second up to the start, then the live samples.
        for (size_t i = 1; i < static_cast<size_t>(t0 - first); ++i) ASSERT_EQ(h[i].Date, h[i - 1].Date + 1) << i;
    });
}

// The same two parameters in reverse order. The switch counts only in first place, so the snapshot
// is neither read nor removed, and the plant comes up stopped with a log file of its own.
TEST_F(CrashRecovery, TheSwitchAsTheSecondParameterIsANormalStart) {
    const fs::path file = dir / "snapshot.json";
    WriteFileBytes(file, ProgVarToJson(Running(dir)).dump());
    Application app(dir.path());
    app.SetArguments({Utf8Path(file), "/CrashFile"});
    ASSERT_TRUE(app.Start());
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(app.plant().ProgVar.Logic.Col1.Status, StatusStopped);
    // Running is called again just for its fixed log name.
    EXPECT_NE(app.plant().ProgVar.LogInfo_FileName, Running(dir).LogInfo_FileName);
    EXPECT_TRUE(app.plant().ProgVar.Sensors.Sensor.empty());  // from the (empty) settings
    app.Shutdown();
}

}  // namespace
