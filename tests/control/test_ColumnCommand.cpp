/*
 * Puts one command at a time to the plant and checks the outcome without running a control tick. A
 * test plants settings, sensors and column state directly, calls ColumnCommand, ChangeMode or
 * UpdateColumnButtons, then compares the return value, the plant's fields and what the recording
 * display caught: log lines, boxes, lamps and button calls. GoogleTest builds a new fixture for
 * every test, so nothing carries over between tests, but within one test the display keeps
 * accumulating. Loops that count calls therefore clear it at the start of each round. The
 * parameterised suites run the same checks over small tables of cases.
 */
#include <functional>

#include "ControlFixture.h"

namespace {

using Lines = std::vector<std::string>;

// Adds nothing to ControlTest; it gives the unparameterised tests a suite name of their own, since
// TEST_F takes the suite name from the class.
class ColumnCommandTest : public ControlTest {};

// ---- refusals ---------------------------------------------------------------------------

struct RefusalCase {
    // Becomes the last part of the test's name, so it must be unique within the table and made of
    // letters and digits.
    const char* name;
    int column;
    // The plant is passed beside the fixture because p is protected in ControlTest, out of reach
    // for free functions and lambdas.
    std::function<void(ControlTest&, Plant&)> setup;
    // One string serves for both the log line and the box, which must match exactly.
    const char* text;
    // GoogleTest finds this by argument-dependent lookup when it prints the parameter; without it
    // a failure would show the struct as raw bytes.
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

// Starts from a plant that could start any of the three columns and spoils it through the case's
// setup, so the refusal can be put down to that one change.
class Refusal : public ControlTest, public ::testing::WithParamInterface<RefusalCase> {
public:
    // Has to be called at the top of each test body, before the command. Readings are in tenths of
    // a degree, so 300 is 30.0.
    void Arrange() {
        // Everything a start needs is in place; each case takes one thing away.
        AddSensor(RoleColumn, 300);
        AddSensor(RoleStillPot, 300);
        AddSensor(RoleMash, 300);
        // Runs last because Unassign and Fail write through the result of FindByRole without a
        // null check: the sensor must already be in the list.
        GetParam().setup(*this, p);
    }
};

// Comparing the whole log with a one-element list also proves that no second line was written. All
// three columns are checked whichever one was commanded, so a refusal that touched a neighbour
// would fail too.
TEST_P(Refusal, IsLoggedAsWarningShownInABoxAndChangesNoState) {
    Arrange();
    const int column = GetParam().column;
    EXPECT_FALSE(ColumnCommand(p, column, CmdStart, 0));
    EXPECT_EQ(Logs(), Lines{GetParam().text});
    // ASSERT, not EXPECT: the next line indexes the vector and must not run when it is empty. The
    // same holds for the message count below.
    ASSERT_EQ(d.logLines.size(), 1u);
    EXPECT_EQ(d.logLines[0].level, LogWarn);
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_EQ(d.messages[0].title, kProductTitle);
    EXPECT_EQ(d.messages[0].text, GetParam().text);
    EXPECT_TRUE(d.buttonCalls.empty());
    EXPECT_EQ(p.ProgVar.Logic.Col1.Status, StatusStopped);
    EXPECT_EQ(p.ProgVar.Logic.Col2.Work, 0);
    EXPECT_EQ(p.ProgVar.Logic.Col3.Work, 0);
}

// The last argument of ColumnCommand is the quiet flag: 1 suppresses the box, while the warning
// still reaches the log and the result is still false.
TEST_P(Refusal, QuietCommandOnlyLogs) {
    Arrange();
    EXPECT_FALSE(ColumnCommand(p, GetParam().column, CmdStart, 1));
    EXPECT_EQ(Logs(), Lines{GetParam().text});
    EXPECT_TRUE(d.messages.empty());
}

// These two have the exact signature of RefusalCase::setup, so the table can name them directly;
// the two helpers below take a role and need a lambda around them.
void SetAlarm(ControlTest&, Plant& p) { p.ProgVar.Logic.Alarm = 1; }
void NoPort(ControlTest&, Plant& p) { p.ProgVar.Sensors.PortID = 0; }
// The sensor stays in the list with its reading; only its role goes, so a lookup by that role no
// longer finds it.
void Unassign(Plant& p, uint8_t role) { FindByRole(p.ProgVar, role)->Use = RoleNone; }
// The error bit is added with OR, so the SensorTermo flag and the role remain. The sensor is still
// found, and must be refused for its error alone.
void Fail(Plant& p, uint8_t role) { FindByRole(p.ProgVar, role)->Flag |= SensorError; }

// A missing and a failed sensor share one text per column. Column 3 has no alarm row because a
// mash start goes ahead despite the alarm, as MashStartsDespiteTheAlarmAndItsStopClearsTheOutputs
// checks. The texts are compared byte for byte with what the program logs, so a wording change has
// to be made in both places.
const RefusalCase kRefusals[] = {
    {"Col1Alarm", ColRectification, SetAlarm,
     "Для запуска колонки 1 (Ректификация) нужно перезапустить программу!"},
    {"Col1NoPort", ColRectification, NoPort,
     "Для работы колонки 1 (Ректификация) нужно открыть COM порт к которому подключены датчики!"},
    {"Col1NoSensor", ColRectification, [](ControlTest&, Plant& p) { Unassign(p, RoleColumn); },
     "Датчик не назначен для колонки 1 (Ректификация) или он нестабильно работает!"},
    {"Col1FailedSensor", ColRectification, [](ControlTest&, Plant& p) { Fail(p, RoleColumn); },
     "Датчик не назначен для колонки 1 (Ректификация) или он нестабильно работает!"},
    {"Col2Alarm", ColDistillation, SetAlarm,
     "Для запуска колонки 2 (Дистилляция) нужно перезапустить программу!"},
    {"Col2NoPort", ColDistillation, NoPort,
     "Для работы колонки 2 (Дистилляция) нужно открыть COM порт к которому подключены датчики!"},
    {"Col2FailedSensor", ColDistillation, [](ControlTest&, Plant& p) { Fail(p, RoleStillPot); },
     "Датчик не назначен для колонки 2 (Дистилляция) или он нестабильно работает!"},
    // The stored reading counts even when it is no longer current.
    {"Col2AtLimitStale", ColDistillation,
     [](ControlTest&, Plant& p) {
         // A reading equal to the limit is already refused;
         // DistillationStartsOneTenthBelowItsLimit covers the other side of this boundary.
         SensorParam* s = FindByRole(p.ProgVar, RoleStillPot);
         s->Termo = p.Settings.d4_Limit;
         s->UpdateCount = 0;
     },
     "Запуск колонки 2 (Дистилляция) невозможен, т. к. температура выше порога!"},
    {"Col3NoPort", ColMash, NoPort,
     "Для работы колонки 3 (Брага) нужно открыть COM порт к которому подключены датчики!"},
    {"Col3EqualThresholds", ColMash,
     [](ControlTest&, Plant& p) { p.Settings.d5_LimitMin = p.Settings.d5_LimitMax; },
     "В колонке 3 (Брага) минимальный порог не может быть равен больше максимального!"},
    {"Col3NoSensor", ColMash, [](ControlTest&, Plant& p) { Unassign(p, RoleMash); },
     "Датчик не назначен для клонки 3 (Брага) или он нестабильно работает!"},
};
// The 11 rows run through both TEST_P bodies, giving 22 tests with names ending in, for example,
// /Col1Alarm.
INSTANTIATE_TEST_SUITE_P(Start, Refusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ColumnCommandTest, RefusedStartsStillDoTheirFirstStep) {
    // Column 1 takes the plant output; column 3 clears its outputs.
    p.Settings.Performance = 7200;
    // The alarm makes the start fail, yet the volume and the status text must already have changed
    // by then.
    p.ProgVar.Logic.Alarm = 1;
    // Planted so that the empty text expected below proves a clearing and not a field that was
    // never written.
    d.texts[DisplayText::Col1Status] = "old";
    EXPECT_FALSE(ColumnCommand(p, ColRectification, CmdStart, 0));
    // 7200 / 3600 = 2.0; the fresh-start test gets 1.0 from 3600 in the same way.
    EXPECT_DOUBLE_EQ(p.ProgVar.Logic.Col1.Volume, 2.0);
    EXPECT_EQ(Status(), "");

    // The outputs are set beforehand, so the zero sum below can only come from the refused
    // command.
    p.ProgVar.Logic.Col3 = {0, 1, 1, 1, 1};
    p.ProgVar.Sensors.PortID = 0;
    EXPECT_FALSE(ColumnCommand(p, ColMash, CmdStart, 0));
    const Logic_Col3& c3 = p.ProgVar.Logic.Col3;
    EXPECT_EQ(c3.PinMax + c3.PinMin + c3.OldMax + c3.OldMin, 0);
}

// ---- column 1 ---------------------------------------------------------------------------

TEST_F(ColumnCommandTest, FreshStartResetsTheRunButKeepsTheMode) {
    AddSensor(RoleColumn, 300);
    p.Settings.Performance = 3600;
    Logic_Col1& c = p.ProgVar.Logic.Col1;
    // Each of these leftovers is nonzero, so an expected 0 below shows a real reset. v0_Volume is
    // the exception and must come through as 5.
    c.DelayState = 2;
    c.CountDelay = 33;
    c.PWM = 40;
    c.CounterPWM = 7;
    c.v0_Volume = 5;
    c.v1_Volume = 6;
    c.v2_Volume = 7;
    c.v2_CloseState = 1;
    c.ControlValves = 2;

    EXPECT_TRUE(ColumnCommand(p, ColRectification, CmdStart, 0));
    EXPECT_EQ(c.Status, StatusRunning);
    EXPECT_EQ(c.Mode, 0);
    EXPECT_EQ(c.DelayState, 0);
    EXPECT_EQ(c.CountDelay, 0);
    EXPECT_EQ(c.PWM, 0);
    EXPECT_EQ(c.CounterPWM, 0);
    EXPECT_DOUBLE_EQ(c.Volume, 1.0);
    EXPECT_EQ(c.v0_Volume, 5);  // valve 0's volume is reset only when its mode begins
    EXPECT_EQ(c.v1_Volume, 0);
    EXPECT_EQ(c.v2_Volume, 0);
    EXPECT_EQ(c.v2_CloseState, 0);
    EXPECT_EQ(c.ControlValves, 0);  // the running state clears the manual valve
    EXPECT_EQ(Logs(), Lines{"Начата работа колонки 1 (Ректификация)"});
    EXPECT_EQ(d.logLines[0].level, LogInfo);
    ASSERT_EQ(d.buttonCalls.size(), 1u);
    EXPECT_EQ(d.buttonCalls[0].column, ColRectification);
    EXPECT_EQ(d.buttonCalls[0].state, CmdStart);
}

TEST_F(ColumnCommandTest, ResumeFromPauseChecksNothingAndResetsNothing) {
    // Alarm set, no port, no sensor: a paused column still resumes where it was.
    Logic_Col1& c = p.ProgVar.Logic.Col1;
    // The paused state is written directly instead of being reached by commands, so the display is
    // still empty and the single log line and button call below belong to the resume. StatusPaused
    // is what separates this path from a fresh start, where the alarm or the missing port would
    // refuse.
    c.Status = StatusPaused;
    c.Mode = 4;
    c.PWM = 60;
    c.CountDelay = 17;
    c.DelayState = 2;
    c.v2_Volume = 250;
    p.ProgVar.Logic.Alarm = 1;
    p.ProgVar.Sensors.PortID = 0;
    d.texts[DisplayText::Col1Status] = "Работа колонки приостановлена (пауза)";

    EXPECT_TRUE(ColumnCommand(p, ColRectification, CmdStart, 0));
    EXPECT_EQ(c.Status, StatusRunning);
    EXPECT_EQ(c.Mode, 4);
    EXPECT_EQ(c.PWM, 60);
    EXPECT_EQ(c.CountDelay, 17);
    EXPECT_EQ(c.DelayState, 2);
    EXPECT_EQ(c.v2_Volume, 250);
    EXPECT_EQ(Status(), "");
    EXPECT_EQ(Logs(), Lines{"Продолжена работа колонки 1 (Ректификация)"});
    EXPECT_TRUE(d.messages.empty());
    ASSERT_EQ(d.buttonCalls.size(), 1u);
    EXPECT_EQ(d.buttonCalls[0].state, CmdStart);
}

TEST_F(ColumnCommandTest, PauseOnlyFromRunning) {
    Logic_Col1& c = p.ProgVar.Logic.Col1;
    // The column is still stopped here, so the pause must fail without a log line or a button
    // call.
    EXPECT_FALSE(ColumnCommand(p, ColRectification, CmdPause, 0));
    EXPECT_TRUE(Logs().empty());
    EXPECT_TRUE(d.buttonCalls.empty());

    c.Status = StatusRunning;
    EXPECT_TRUE(ColumnCommand(p, ColRectification, CmdPause, 0));
    EXPECT_EQ(c.Status, StatusPaused);
    EXPECT_EQ(Status(), "Работа колонки приостановлена (пауза)");
    EXPECT_EQ(Logs(), Lines{"Работа колонки 1 (Ректификация) приостановлена (пауза)"});
    ASSERT_EQ(d.buttonCalls.size(), 1u);
    EXPECT_EQ(d.buttonCalls[0].state, CmdPause);

    EXPECT_FALSE(ColumnCommand(p, ColRectification, CmdPause, 0));  // already paused
    // Still one call: the repeated pause did not report to the buttons again.
    EXPECT_EQ(d.buttonCalls.size(), 1u);
}

TEST_F(ColumnCommandTest, StopOfAStoppedColumnSucceedsAndLogsNothing) {
    d.texts[DisplayText::Col1Status] = "stale";
    EXPECT_TRUE(ColumnCommand(p, ColRectification, CmdStop, 0));
    EXPECT_TRUE(Logs().empty());
    EXPECT_EQ(Status(), "");
    // Lamps 2 to 5 belong to column 1, lamp 6 to column 2, and lamps 7 and 8 to column 3.
    for (int lamp = 2; lamp <= 5; ++lamp) EXPECT_EQ(d.lamps[lamp], LampOff) << lamp;
    ASSERT_EQ(d.buttonCalls.size(), 1u);
    EXPECT_EQ(d.buttonCalls[0].state, CmdStop);

    EXPECT_TRUE(ColumnCommand(p, ColDistillation, CmdStop, 0));
    EXPECT_TRUE(ColumnCommand(p, ColMash, CmdStop, 0));
    EXPECT_TRUE(Logs().empty());
    EXPECT_EQ(d.lamps[6], LampOff);
    EXPECT_EQ(d.lamps[7], LampOff);
    EXPECT_EQ(d.lamps[8], LampOff);
    // One button call per stop, although none of the three columns was running: a stop refreshes
    // the display even when there is nothing to stop or log.
    EXPECT_EQ(d.buttonCalls.size(), 3u);
}

// Starts from a pause, which shows that a stop is accepted there too. The volumes taken stay
// readable after the stop; it is the next fresh start that zeroes v1_Volume and v2_Volume.
TEST_F(ColumnCommandTest, StopResetsTheSequenceButKeepsVolumesAndPWM) {
    Logic_Col1& c = p.ProgVar.Logic.Col1;
    c.Status = StatusPaused;
    c.Mode = 3;
    c.DelayState = 1;
    c.CountDelay = 9;
    c.PWM = 100;
    c.VolumePWM = 0.25;
    c.v1_Volume = 123;
    EXPECT_TRUE(ColumnCommand(p, ColRectification, CmdStop, 0));
    EXPECT_EQ(c.Status, StatusStopped);
    EXPECT_EQ(c.Mode, 0);
    EXPECT_EQ(c.DelayState, 0);
    EXPECT_EQ(c.CountDelay, 0);
    EXPECT_EQ(c.PWM, 100);
    EXPECT_DOUBLE_EQ(c.VolumePWM, 0.25);
    EXPECT_EQ(c.v1_Volume, 123);
    EXPECT_EQ(Logs(), Lines{"Остановлена работа колонки 1 (Ректификация)"});
}

TEST_F(ColumnCommandTest, BlockActsAsStopAndReportsTheBlockToTheButtons) {
    p.ProgVar.Logic.Col1.Status = StatusRunning;
    p.ProgVar.Logic.Col2.Work = 1;
    EXPECT_TRUE(ColumnCommand(p, ColRectification, CmdBlock, 0));
    EXPECT_TRUE(ColumnCommand(p, ColDistillation, CmdBlock, 0));
    EXPECT_EQ(p.ProgVar.Logic.Col1.Status, StatusStopped);
    EXPECT_EQ(p.ProgVar.Logic.Col2.Work, 0);
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma between the two strings would otherwise split the macro's arguments.
    EXPECT_EQ(Logs(), (Lines{"Остановлена работа колонки 1 (Ректификация)",
                             "Остановлена работа колонки 2 (Дистилляция)"}));
    // State and log are those of a plain stop; the state handed to the buttons is the one
    // difference.
    ASSERT_EQ(d.buttonCalls.size(), 2u);
    EXPECT_EQ(d.buttonCalls[0].state, CmdBlock);
    EXPECT_EQ(d.buttonCalls[1].column, ColDistillation);
    EXPECT_EQ(d.buttonCalls[1].state, CmdBlock);
}

// Skip: from running the buttons stay as they are (failure although the skip is done); from a
// pause it resumes and reports "running".
struct SkipCase {
    const char* name;
    uint8_t status;
    bool result;
    // The states expected in the button calls, in order; an empty list means that no call may be
    // made.
    std::vector<uint8_t> buttons;
    friend void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }
};

class Skip : public ControlTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(Skip, AdvancesOneModeAndReportsToTheButtons) {
    Logic_Col1& c = p.ProgVar.Logic.Col1;
    c.Status = GetParam().status;
    c.Mode = 0;
    EXPECT_EQ(ColumnCommand(p, ColRectification, CmdSkip, 0), GetParam().result);
    EXPECT_EQ(c.Status, StatusRunning);
    EXPECT_EQ(c.Mode, 1);
    // TimeStable is multiplied by 60 to give the countdown, so a setting of 3 means 180.
    EXPECT_EQ(c.CountDelay, p.Settings.TimeStable * 60);
    // The first line names the mode being left, the second the mode entered.
    EXPECT_EQ(Logs(), (Lines{"Был пропущен режим - 'Ожидание нагрева'", ModeChangedLine(1)}));
    // Gathering the states into one vector checks their number, order and values in a single
    // comparison, the empty case included.
    std::vector<uint8_t> states;
    for (auto& b : d.buttonCalls) states.push_back(b.state);
    EXPECT_EQ(states, GetParam().buttons);
}

const SkipCase kSkips[] = {
    {"FromRunning", StatusRunning, false, {}},
    {"FromPaused", StatusPaused, true, {CmdStart}},
};
INSTANTIATE_TEST_SUITE_P(Col1, Skip, ::testing::ValuesIn(kSkips),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ColumnCommandTest, SkipOfAStoppedColumnFailsSilently) {
    EXPECT_FALSE(ColumnCommand(p, ColRectification, CmdSkip, 0));
    EXPECT_EQ(p.ProgVar.Logic.Col1.Mode, 0);
    EXPECT_TRUE(Logs().empty());
    EXPECT_TRUE(d.buttonCalls.empty());
}

TEST_F(ColumnCommandTest, SkipInModeFiveStopsWithOnlyTheStopLine) {
    for (uint8_t status : {StatusRunning, StatusPaused}) {
        SCOPED_TRACE(int(status));
        // Without this the second round would still hold the first round's log line and button
        // call. Status and mode are set again as well, because the first round's stop has zeroed
        // them.
        d.Clear();
        p.ProgVar.Logic.Col1.Status = status;
        // There is no mode after 5 to go on to, so the skip ends the run. Neither the skipped-mode
        // line nor a mode-change line is expected.
        p.ProgVar.Logic.Col1.Mode = 5;
        // As every skip: success from a pause, failure from a run.
        EXPECT_EQ(ColumnCommand(p, ColRectification, CmdSkip, 0), status == StatusPaused);
        EXPECT_EQ(p.ProgVar.Logic.Col1.Status, StatusStopped);
        EXPECT_EQ(p.ProgVar.Logic.Col1.Mode, 0);
        EXPECT_EQ(Logs(), Lines{"Остановлена работа колонки 1 (Ректификация)"});
        // The buttons end in the stopped state, even from a pause.
        ASSERT_EQ(d.buttonCalls.size(), 1u);
        // An ordinary skip from a pause reports CmdStart. Here the single call must be the stop,
        // or the buttons would show a running column.
        EXPECT_EQ(d.buttonCalls.back().state, CmdStop);
    }
}

// A limit of 0 makes a take-off empty: MaxVolume_v0 governs mode 2 and MaxVolume mode 3. The skip
// from 1 thus goes through 2 and 3 to 4 within one command, and logs only the mode it lands in.
TEST_F(ColumnCommandTest, SkipFromStabilisationPassesOverEmptyTakeOffs) {
    p.Settings.MaxVolume_v0 = 0;
    p.Settings.MaxVolume = 0;
    p.ProgVar.Logic.Col1.Status = StatusRunning;
    p.ProgVar.Logic.Col1.Mode = 1;
    ColumnCommand(p, ColRectification, CmdSkip, 0);
    EXPECT_EQ(p.ProgVar.Logic.Col1.Mode, 4);
    EXPECT_EQ(p.ProgVar.Logic.Col1.PWM, 100);
    EXPECT_EQ(Logs(), (Lines{"Был пропущен режим - 'Стабилизация'", ModeChangedLine(4)}));
    EXPECT_EQ(p.ProgVar.Logic.Col1.Status, StatusRunning);  // a skip never pauses
}

TEST_F(ColumnCommandTest, SkipNeverPausesInSemiAutomaticMode) {
    p.Settings.Col1_Auto = 1;
    p.ProgVar.Logic.Col1.Status = StatusRunning;
    p.ProgVar.Logic.Col1.Mode = 2;
    ColumnCommand(p, ColRectification, CmdSkip, 0);
    // Nothing here sets MaxVolume, so landing in 3 relies on its default being above zero;
    // otherwise the skip would pass on to 4.
    EXPECT_EQ(p.ProgVar.Logic.Col1.Mode, 3);
    EXPECT_EQ(p.ProgVar.Logic.Col1.Status, StatusRunning);
}

// ---- columns 2 and 3, and what does not exist ---------------------------------------------

TEST_F(ColumnCommandTest, DistillationStartsOneTenthBelowItsLimit) {
    // The subtraction yields an int, hence the cast back to the reading's type.
    AddSensor(RoleStillPot, static_cast<int16_t>(p.Settings.d4_Limit - 1));
    EXPECT_TRUE(ColumnCommand(p, ColDistillation, CmdStart, 0));
    EXPECT_EQ(p.ProgVar.Logic.Col2.Work, 1);
    EXPECT_EQ(d.lamps[6], LampOn);
    EXPECT_EQ(Logs(), Lines{"Начата работа колонки 2 (Дистилляция)"});
    EXPECT_TRUE(ColumnCommand(p, ColDistillation, CmdStop, 0));
    EXPECT_EQ(p.ProgVar.Logic.Col2.Work, 0);
    EXPECT_EQ(d.lamps[6], LampOff);
    EXPECT_EQ(Logs().back(), "Остановлена работа колонки 2 (Дистилляция)");
    for (const auto& l : d.logLines) EXPECT_EQ(l.level, LogInfo) << l.line;
}

TEST_F(ColumnCommandTest, MashStartsDespiteTheAlarmAndItsStopClearsTheOutputs) {
    AddSensor(RoleMash, 850);
    p.ProgVar.Logic.Alarm = 1;
    EXPECT_TRUE(ColumnCommand(p, ColMash, CmdStart, 0));
    EXPECT_EQ(p.ProgVar.Logic.Col3.Work, 1);
    EXPECT_EQ(Logs(), Lines{"Начата работа колонки 3 (Брага)"});
    // Written after the start, so that the stop has every field to clear, the working flag among
    // them.
    p.ProgVar.Logic.Col3 = {1, 1, 1, 1, 1};
    EXPECT_TRUE(ColumnCommand(p, ColMash, CmdStop, 0));
    const Logic_Col3& c = p.ProgVar.Logic.Col3;
    EXPECT_EQ(c.Work + c.PinMax + c.PinMin + c.OldMax + c.OldMin, 0);
    EXPECT_EQ(d.lamps[7], LampOff);
    EXPECT_EQ(d.lamps[8], LampOff);
    EXPECT_EQ(Logs().back(), "Остановлена работа колонки 3 (Брага)");
    for (const auto& l : d.logLines) EXPECT_EQ(l.level, LogInfo) << l.line;
}

TEST_F(ColumnCommandTest, UnknownColumnsAndCommandsFailSilently) {
    // Both columns are marked as working so that an unsupported command carried out as a stop by
    // mistake would show in the state.
    p.ProgVar.Logic.Col2.Work = 1;
    p.ProgVar.Logic.Col3.Work = 1;
    // Columns 2 and 3 know neither pause nor skip. The bare 3 and -1 are indices of no column:
    // this 3 is not ColMash, whose stop succeeds in other tests. The last pair gives a valid
    // column an unknown command.
    const std::pair<int, int> cases[] = {{ColDistillation, CmdPause}, {ColDistillation, CmdSkip}, {ColMash, CmdPause}, {ColMash, CmdSkip}, {3, CmdStop}, {-1, CmdStart}, {ColRectification, 4}};
    for (auto [column, command] : cases) EXPECT_FALSE(ColumnCommand(p, column, command, 0)) << column << command;
    EXPECT_TRUE(Logs().empty());
    EXPECT_TRUE(d.buttonCalls.empty());
    EXPECT_TRUE(d.lampCalls.empty());
    EXPECT_EQ(p.ProgVar.Logic.Col2.Work, 1);
    EXPECT_EQ(p.ProgVar.Logic.Col3.Work, 1);
}

TEST_F(ColumnCommandTest, ButtonUpdateOfColumnOneClearsTheManualValveLampsAndFields) {
    // Only the running state empties the two volume texts. The manual valve, lamps 3 to 5 and the
    // PWM text are cleared for every state in the list, including values that are no column
    // status.
    const struct {
        uint8_t state;
        bool volumesEmptied;
    } cases[] = {
        {StatusStopped, false}, {StatusRunning, true}, {StatusPaused, false}, {CmdSkip, false}, {0x81, false}};
    for (auto cs : cases) {
        SCOPED_TRACE(int(cs.state));
        d.Clear();
        // Set anew in each round, since the previous update has zeroed it; the texts below are
        // planted again for the same reason.
        p.ProgVar.Logic.Col1.ControlValves = 3;
        d.texts[DisplayText::PWM] = "50";
        d.texts[DisplayText::Volume1] = "1.000";
        d.texts[DisplayText::Volume2] = "2.000";
        UpdateColumnButtons(p, ColRectification, cs.state);
        EXPECT_EQ(p.ProgVar.Logic.Col1.ControlValves, 0);
        for (int lamp = 3; lamp <= 5; ++lamp) EXPECT_EQ(d.lamps[lamp], LampOff);
        EXPECT_EQ(d.Text(DisplayText::PWM), "");
        // Compared with the flag both ways: where volumesEmptied is false, the planted text must
        // still be there.
        EXPECT_EQ(d.Text(DisplayText::Volume1).empty(), cs.volumesEmptied);
        EXPECT_EQ(d.Text(DisplayText::Volume2).empty(), cs.volumesEmptied);
        ASSERT_EQ(d.buttonCalls.size(), 1u);
        EXPECT_EQ(d.buttonCalls[0].state, cs.state);
    }
    // Other columns leave column 1's state alone.
    d.Clear();
    p.ProgVar.Logic.Col1.ControlValves = 2;
    UpdateColumnButtons(p, ColMash, StatusRunning);
    EXPECT_EQ(p.ProgVar.Logic.Col1.ControlValves, 2);
    EXPECT_TRUE(d.lampCalls.empty());
}

// ---- ChangeMode ---------------------------------------------------------------------------

struct PassOverCase {
    const char* name;
    // Limits for modes 2 and 3; zero or less makes the mode empty, and it is passed over.
    int32_t maxV0, maxV;
    int enter;
    int lands;
    int pwm;
    // Whether the line closing valve 1's take-off is expected ahead of the mode line.
    bool valve1Line;
    friend void PrintTo(const PassOverCase& c, std::ostream* os) { *os << c.name; }
};

class ChangeModeTest : public ControlTest, public ::testing::WithParamInterface<PassOverCase> {};

TEST_P(ChangeModeTest, LandsInTheFirstNonEmptyModeWithOneModeLine) {
    const PassOverCase& cs = GetParam();
    p.Settings.MaxVolume_v0 = cs.maxV0;
    p.Settings.MaxVolume = cs.maxV;
    // Differs from the 100 expected in mode 4, so the duty tells which mode set it. The Valve0 row
    // expects 70 as well: mode 2 takes its duty from this same setting.
    p.Settings.Valve1_PWM = 70;
    Logic_Col1& c = p.ProgVar.Logic.Col1;
    c.Volume = 2.0;
    c.CounterPWM = 55;
    c.DelayState = 3;
    // Present in every row, so a closing line logged by mistake would have a volume to report.
    // 1234.5 / 1000 = 1.2345, which the expected text rounds up to 1.235.
    c.v1_Volume = 1234.5;
    d.texts[DisplayText::PWM] = "40";
    ChangeMode(p, cs.enter);
    EXPECT_EQ(c.Mode, cs.lands);
    EXPECT_EQ(c.PWM, cs.pwm);
    EXPECT_EQ(c.CounterPWM, 0);
    EXPECT_EQ(c.DelayState, 0);
    // With Volume at 2.0, a duty of 70 gives 1.4 and a duty of 100 gives 2.0.
    EXPECT_DOUBLE_EQ(c.VolumePWM, 2.0 * cs.pwm / 100);
    Lines want;
    if (cs.valve1Line) want.push_back("Работа клапана 1 завершена. Отобрано 1.235 литров.");
    want.push_back(ModeChangedLine(cs.lands));
    EXPECT_EQ(Logs(), want);
    for (int lamp = 3; lamp <= 5; ++lamp) EXPECT_EQ(d.lamps[lamp], LampOff);
    EXPECT_EQ(d.Text(DisplayText::PWM), "");
}

// The third row enters 2, finds both limits at 0 and lands in 4 with a duty of 100. The fourth
// shows that a negative limit counts as empty. Only the last row, which enters 4 directly, closes
// valve 1; arriving there by passing over mode 3 logs no such line.
const PassOverCase kPassOver[] = {
    {"Valve0", 10, 1000, 2, 2, 70, false},
    {"EmptyValve0ToValve1", 0, 1000, 2, 3, 70, false},
    {"EmptyValve0And1ToSpirit", 0, 0, 2, 4, 100, false},
    {"EmptyValve1ToSpirit", 10, -5, 3, 4, 100, false},
    {"Spirit", 10, 1000, 4, 4, 100, true},
};
INSTANTIATE_TEST_SUITE_P(PassOver, ChangeModeTest, ::testing::ValuesIn(kPassOver),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ColumnCommandTest, DutySettingsBeyondAHundredPercentOpenTheValveFully) {
    // The file keeps what the operator wrote (a uint8 of 128..255 is no negative duty).
    struct Case {
        uint8_t setting;
        // Signed and narrower in range than the setting: 200 stored here unchanged would read as
        // -56, so the limit of 100 has to be applied before the conversion.
        int8_t pwm;
    };
    const Case cases[] = {{0, 0}, {50, 50}, {100, 100}, {101, 100}, {128, 100}, {200, 100}, {255, 100}};
    Logic_Col1& c = p.ProgVar.Logic.Col1;
    c.Volume = 1.0;
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.setting));
        p.Settings.Valve1_PWM = p.Settings.Valve3_PWM = k.setting;
        // Mode 3 takes its duty from Valve1_PWM and mode 5 from Valve3_PWM, which is why both
        // settings get the same value.
        for (int mode : {3, 5}) {
            ChangeMode(p, mode);
            EXPECT_EQ(c.PWM, k.pwm) << "mode " << mode;
            // Volume is 1.0, so VolumePWM equals the duty as a fraction: 0.5 for 50, and 1.0 for
            // 200 once limited.
            EXPECT_DOUBLE_EQ(c.VolumePWM, k.pwm / 100.0);
        }
        // The limit applies to the working duty alone and is not written back to the settings.
        EXPECT_EQ(p.Settings.Valve1_PWM, k.setting);
    }
}

// Walks through the modes in order on one plant, so each step starts from what the previous one
// left. New values are planted between steps to make the next reset, or the lack of one, visible.
TEST_F(ColumnCommandTest, ChangeModeResetsEachModesVolumeAndCountdown) {
    Logic_Col1& c = p.ProgVar.Logic.Col1;
    p.Settings.TimeStable = 3;
    p.Settings.Valve3_PWM = 50;
    c.Volume = 1.0;
    c.v0_Volume = c.v1_Volume = c.v2_Volume = 99;
    c.v2_CloseState = 1;
    c.CountDelay = 5;

    ChangeMode(p, 1);
    EXPECT_EQ(c.CountDelay, 180);
    EXPECT_EQ(c.PWM, 0);
    ChangeMode(p, 2);
    EXPECT_EQ(c.v0_Volume, 0);
    EXPECT_EQ(c.CountDelay, 180);  // mode 2 leaves the countdown alone
    ChangeMode(p, 3);
    EXPECT_EQ(c.v1_Volume, 0);
    EXPECT_EQ(c.CountDelay, 0);
    // Entering mode 3 has just zeroed this volume; the new value is what the closing line reports
    // on entering mode 4, 500 / 1000 = 0.500.
    c.v1_Volume = 500;
    ChangeMode(p, 4);
    EXPECT_EQ(c.v2_Volume, 0);
    EXPECT_EQ(c.v2_CloseState, 0);
    // Entering mode 5 reports this as 2.000 litres but keeps it, whereas the countdown of 7 must
    // go to 0.
    c.v2_Volume = 2000;
    c.CountDelay = 7;
    ChangeMode(p, 5);
    EXPECT_EQ(c.PWM, 50);
    EXPECT_DOUBLE_EQ(c.VolumePWM, 0.5);
    EXPECT_EQ(c.CountDelay, 0);
    EXPECT_EQ(c.v2_Volume, 2000);
    ChangeMode(p, 0);
    EXPECT_EQ(c.Mode, 0);
    EXPECT_EQ(c.PWM, 0);

    // Kept in a variable because Logs() returns a new vector at each call, and begin and end must
    // come from the same one.
    auto logs = Logs();
    // Counting over the whole walk shows that each valve's closing line appears exactly once and
    // is not repeated by later mode changes.
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "Работа клапана 1 завершена. Отобрано 0.500 литров."), 1);
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "Работа клапана 2 завершена. Отобрано 2.000 литров."), 1);
    EXPECT_EQ(logs.back(), ModeChangedLine(0));
}

}  // namespace
