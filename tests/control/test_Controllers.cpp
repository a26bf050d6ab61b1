/*
 * Calls the safety check and the step functions for distillation, mash and sensor 6 directly, then
 * checks what they leave in p and in the recording display d: outputs, alarm, log lines, lamps and
 * button calls. The steps run without the full tick, except in one safety test, so nothing ages
 * the readings between calls; a test makes a reading stale by setting UpdateCount to 0.
 * Temperatures, limits and hysteresis are whole tenths of a degree, so 900 is logged as 90.0.
 * Fixtures start their column through ColumnCommand and then clear d, so later log checks see only
 * what the step itself wrote.
 */
#include "ControlFixture.h"

namespace {

using Lines = std::vector<std::string>;

// Expected once per alarm, after the lines that give its causes and before the lines about stopped
// columns.
const std::string kBlockLine =
    "Работа колонок 'Ректификация' и 'Дистилляция' заблокирована до перезапуска программы!";

// ---- safety ---------------------------------------------------------------------------------

class SafetyTest : public ControlTest {};

// The limit is inclusive and either sensor alone is enough: with a limit of 90.0, 900 raises the
// alarm and 899 does not.
TEST_F(SafetyTest, LimitReachedRaisesTheAlarmOneTenthBelowDoesNot) {
    const struct {
        int16_t t1, t2;
        bool alarm;
        const char* line;
    } cases[] = {
        {900, 200, true, "Превышение порога датчика 1 (ав. ТСА)! Температура 90.0  Порог 90.0"},
        {899, 200, false, nullptr},
        {200, 900, true, "Превышение порога датчика 2 (ав. Конденсатор)! Температура 90.0  Порог 90.0"},
        {200, 899, false, nullptr},
    };
    for (auto cs : cases) {
        SCOPED_TRACE(std::to_string(cs.t1) + "/" + std::to_string(cs.t2));
        // The alarm latches, so without this reset the 899 case would still see the alarm of the
        // 900 case before it. The limits live in p.Settings and survive the reset.
        p.ProgVar = {};
        d.Clear();
        AddSensor(RoleSafety1, cs.t1);
        AddSensor(RoleSafety2, cs.t2);
        SafetyCheck(p);
        EXPECT_EQ(p.ProgVar.Logic.Alarm, cs.alarm ? 1 : 0);
        if (cs.alarm) {
            EXPECT_EQ(Logs(), (Lines{cs.line, kBlockLine}));
            EXPECT_EQ(d.lamps[0], LampAlarm);
        } else {
            EXPECT_TRUE(Logs().empty());
            // Stricter than checking for an unlit lamp: a quiet check must not touch the lamps at
            // all.
            EXPECT_TRUE(d.lampCalls.empty());
        }
    }
}

// Both sensors are examined before the block is applied, so each cause gets its own line even
// though the first would be enough to block.
TEST_F(SafetyTest, BothOverInOneTickGiveTwoLinesAndOneBlock) {
    AddSensor(RoleSafety1, 950);
    AddSensor(RoleSafety2, 1000);
    p.ProgVar.Logic.Col1.Status = StatusRunning;
    p.ProgVar.Logic.Col2.Work = 1;
    p.ProgVar.Logic.Col3.Work = 1;
    SafetyCheck(p);
    EXPECT_EQ(Logs(), (Lines{"Превышение порога датчика 1 (ав. ТСА)! Температура 95.0  Порог 90.0",
                             "Превышение порога датчика 2 (ав. Конденсатор)! Температура 100.0  Порог 90.0",
                             kBlockLine, "Остановлена работа колонки 1 (Ректификация)",
                             "Остановлена работа колонки 2 (Дистилляция)"}));
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(d.logLines[i].level, LogWarn) << i;
    ASSERT_EQ(d.buttonCalls.size(), 2u);
    EXPECT_EQ(d.buttonCalls[0].column, ColRectification);
    // The buttons get CmdBlock, not the CmdStop of an ordinary stop, so the display can tell a
    // blocked column from a stopped one.
    EXPECT_EQ(d.buttonCalls[0].state, CmdBlock);
    EXPECT_EQ(d.buttonCalls[1].column, ColDistillation);
    EXPECT_EQ(d.buttonCalls[1].state, CmdBlock);
    EXPECT_EQ(p.ProgVar.Logic.Col3.Work, 1);  // the mash is not blocked
}

TEST_F(SafetyTest, MissingOrFailedSensorsRaiseIt) {
    // Nothing assigned: the first tick raises it (through the whole tick, as at start-up).
    LogicState st;
    ControlTick(p, st);
    EXPECT_EQ(Logs(), (Lines{"Не назначен датчик 1 (ав. ТСА)!", "Не назначен датчик 2 (ав. Конденсатор)!", kBlockLine}));
    for (const auto& l : d.logLines) EXPECT_EQ(l.level, LogWarn) << l.line;
    EXPECT_EQ(p.ProgVar.Logic.Alarm, 1);

    // Drops both the latched alarm and the sensor list, so that the next check starts unblocked
    // with only the two sensors added here.
    p.ProgVar = {};
    d.Clear();
    AddSensor(RoleSafety1, 200);
    AddSensor(RoleSafety2, 200);
    // The reading stays at 20.0, far below the limit, so the alarm can come only from the error
    // flag.
    Sensor(RoleSafety2).Flag |= SensorError;
    SafetyCheck(p);
    EXPECT_EQ(Logs(), (Lines{"Обнаружена ошибка датчика 2 (ав. Конденсатор)!", kBlockLine}));
    EXPECT_EQ(d.logLines[0].level, LogWarn);

    p.ProgVar = {};
    d.Clear();
    AddSensor(RoleSafety1, 200);
    AddSensor(RoleSafety2, 200);
    Sensor(RoleSafety1).Flag |= SensorError;
    SafetyCheck(p);
    EXPECT_EQ(Logs(), (Lines{"Обнаружена ошибка датчика 1 (ав. ТСА)!", kBlockLine}));
}

TEST_F(SafetyTest, StaleReadingOverTheLimitIsNotUsed) {
    // The third argument is the freshness count. 1000 is over the limit of 900, but at count 0 it
    // is skipped, and a stale reading without the error flag is not treated as a failure.
    AddSensor(RoleSafety1, 1000, 0);
    AddSensor(RoleSafety2, 200);
    SafetyCheck(p);
    EXPECT_EQ(p.ProgVar.Logic.Alarm, 0);
    EXPECT_TRUE(Logs().empty());
}

TEST_F(SafetyTest, OnceLatchedNothingMoreIsLoggedAndColumnsOneAndTwoRefuseToStart) {
    AddSensor(RoleSafety1, 950);
    AddSensor(RoleSafety2, 200);
    // The three columns get their sensors so that the refusals at the end come from the alarm and
    // not from a missing sensor.
    AddSensor(RoleColumn, 300);
    AddSensor(RoleStillPot, 300);
    AddSensor(RoleMash, 850);
    SafetyCheck(p);
    d.Clear();
    // A second, different cause: it would add a log line if the check still reported causes after
    // latching.
    Sensor(RoleSafety2).Flag |= SensorError;
    for (int i = 0; i < 3; ++i) SafetyCheck(p);
    EXPECT_TRUE(Logs().empty());
    EXPECT_TRUE(d.buttonCalls.empty());
    // Nothing clears it: the columns stay blocked, the mash still starts.
    Sensor(RoleSafety1).Termo = 200;
    SafetyCheck(p);
    EXPECT_EQ(p.ProgVar.Logic.Alarm, 1);
    EXPECT_FALSE(ColumnCommand(p, ColRectification, CmdStart, 0));
    EXPECT_FALSE(ColumnCommand(p, ColDistillation, CmdStart, 0));
    EXPECT_TRUE(ColumnCommand(p, ColMash, CmdStart, 0));
}

// ---- distillation ---------------------------------------------------------------------------

class DistillationTest : public ControlTest {
protected:
    DistillationTest() {
        AddSensor(RoleStillPot, 500);
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(ColumnCommand(p, ColDistillation, CmdStart, 0));
        d.Clear();
    }
};

TEST_F(DistillationTest, StopsWhenTheStillPotReachesItsLimit) {
    const int16_t limit = p.Settings.d4_Limit;
    Reading(RoleStillPot, static_cast<int16_t>(limit - 1));
    DistillationStep(p);
    EXPECT_EQ(p.ProgVar.Logic.Col2.Work, 1);
    // Written directly instead of through Reading, so that the limit value is in place while the
    // reading counts as stale.
    Sensor(RoleStillPot).Termo = limit;
    Sensor(RoleStillPot).UpdateCount = 0;  // stale: not used
    DistillationStep(p);
    EXPECT_EQ(p.ProgVar.Logic.Col2.Work, 1);
    EXPECT_TRUE(Logs().empty());

    Reading(RoleStillPot, limit);
    DistillationStep(p);
    EXPECT_EQ(p.ProgVar.Logic.Col2.Work, 0);
    EXPECT_EQ(Logs(), (Lines{"Работа колонки 2 (Дистилляция) остановлена из-за превышения порога.",
                             "Остановлена работа колонки 2 (Дистилляция)"}));
    // Reaching the limit is logged as information, whereas a sensor failure stops the same column
    // with LogErr.
    EXPECT_EQ(d.logLines[0].level, LogInfo);
    EXPECT_EQ(d.lamps[6], LampOff);
}

TEST_F(DistillationTest, SensorFailureStopsWithAnError) {
    Sensor(RoleStillPot).Flag |= SensorError;
    DistillationStep(p);
    EXPECT_EQ(p.ProgVar.Logic.Col2.Work, 0);
    EXPECT_EQ(Logs(), (Lines{"Работа колонки 2 (Дистилляция) остановлена из-за ошибки датчика!",
                             "Остановлена работа колонки 2 (Дистилляция)"}));
    EXPECT_EQ(d.logLines[0].level, LogErr);
    d.Clear();
    DistillationStep(p);  // stopped: nothing more
    EXPECT_TRUE(Logs().empty());
}

// ---- mash -----------------------------------------------------------------------------------

class MashTest : public ControlTest {
protected:
    // With these settings PinMax switches on at 905 and off at 900, PinMin on at 795 and off at
    // 800. The starting 850 lies between them, so both outputs begin off.
    MashTest() {
        p.Settings.d5_LimitMax = 900;
        p.Settings.d5_LimitMin = 800;
        p.Settings.Hysteresis_Col3 = 5;
        AddSensor(RoleMash, 850);
        EXPECT_TRUE(ColumnCommand(p, ColMash, CmdStart, 0));
        d.Clear();
    }
    const Logic_Col3& c3() { return p.ProgVar.Logic.Col3; }
};

// Inside the hysteresis the result depends on the past: 901 leaves PinMax off on the way up but on
// after 905, and 796 does the same for PinMin around 795.
TEST_F(MashTest, EachOutputSwitchesOnBeyondTheHysteresisAndOffAtItsThreshold) {
    // Tick by tick: the reading, then both outputs and their lamps (-1: never switched).
    const struct {
        int16_t T;
        int pinMax, pinMin, lamp7, lamp8;
    } ticks[] = {
        {850, 0, 0, -1, -1},
        {901, 0, 0, -1, -1},       // above the upper threshold, inside the hysteresis: as it was
        {905, 1, 0, LampOn, -1},   // d5_LimitMax + H
        {901, 1, 0, LampOn, -1},   // as it was
        {900, 0, 0, LampOff, -1},  // at the threshold: off
        {796, 0, 0, LampOff, -1},
        {795, 0, 1, LampOff, LampOn},  // d5_LimitMin - H
        {796, 0, 1, LampOff, LampOn},
        {800, 0, 0, LampOff, LampOff},
    };
    for (auto t : ticks) {
        SCOPED_TRACE(t.T);
        Reading(RoleMash, t.T);
        MashStep(p);
        EXPECT_EQ(c3().PinMax, t.pinMax);
        EXPECT_EQ(c3().PinMin, t.pinMin);
        // After each step the Old fields equal the outputs, ready for the next comparison.
        EXPECT_EQ(c3().OldMax, t.pinMax);
        EXPECT_EQ(c3().OldMin, t.pinMin);
        EXPECT_EQ(d.lamps[7], t.lamp7);
        EXPECT_EQ(d.lamps[8], t.lamp8);
    }
    // The four changes are PinMax on at 905 and off at 900, then PinMin on at 795 and off at 800.
    EXPECT_EQ(d.lampCalls.size(), 4u);  // lamps are set on a change only
    EXPECT_EQ(p.ProgVar.Logic.Col3.Work, 1);
    EXPECT_TRUE(Logs().empty());
}

TEST_F(MashTest, StaleReadingKeepsBothOutputs) {
    Reading(RoleMash, 905);
    MashStep(p);
    // If fresh, 700 would turn PinMax off and PinMin on, so unchanged outputs prove that it was
    // ignored.
    Sensor(RoleMash).Termo = 700;
    Sensor(RoleMash).UpdateCount = 0;
    MashStep(p);
    EXPECT_EQ(c3().PinMax, 1);
    EXPECT_EQ(c3().PinMin, 0);
}

TEST_F(MashTest, BothOutputsOnStopTheColumn) {
    // Thresholds changed on the window while the column runs.
    p.Settings.d5_LimitMax = 790;
    // With the upper limit now 790, PinMax is due from 790 + 5 = 795 up and PinMin from 800 - 5 =
    // 795 down, so 795 is the one reading that meets both conditions.
    Reading(RoleMash, 795);
    MashStep(p);
    EXPECT_EQ(Logs(), (Lines{"Работа колонки 3 (Брага) остановлена (справедливо условие верхнего и нижнего "
                             "порога)!Проверьте корректность настроек порогов.",
                             "Остановлена работа колонки 3 (Брага)"}));
    EXPECT_EQ(d.logLines[0].level, LogErr);
    EXPECT_EQ(c3().Work + c3().PinMax + c3().PinMin + c3().OldMax + c3().OldMin, 0);
    EXPECT_EQ(d.lamps[7], LampOff);
    EXPECT_EQ(d.lamps[8], LampOff);
}

TEST_F(MashTest, SensorFailureStopsWithAnErrorAndAStoppedColumnHoldsNoOutput) {
    Reading(RoleMash, 700);
    MashStep(p);
    // Fatal, because the later check for zero would prove nothing if the output had never been on.
    ASSERT_EQ(c3().PinMin, 1);
    Sensor(RoleMash).Flag |= SensorError;
    MashStep(p);
    EXPECT_EQ(Logs(), (Lines{"Работа колонки 3 (Брага) остановлена из-за ошибки датчика!",
                             "Остановлена работа колонки 3 (Брага)"}));
    EXPECT_EQ(c3().Work + c3().PinMin, 0);

    // Work is 0 and the four output fields are 1; the step must clear them even though the column
    // is not running.
    p.ProgVar.Logic.Col3 = {0, 1, 1, 1, 1};  // outputs left over while not working
    MashStep(p);
    EXPECT_EQ(c3().PinMax + c3().PinMin + c3().OldMax + c3().OldMin, 0);
}

// ---- sensor 6 ---------------------------------------------------------------------------------

class Sensor6Test : public ControlTest {
protected:
    // The pin switches on at 500 - 20 = 480 and off at 500; the initial 600 keeps it off.
    Sensor6Test() {
        p.Settings.Check_d6 = 1;
        p.Settings.Termo_d6 = 500;
        p.Settings.Hysteresis_d6 = 20;
        AddSensor(RoleSensor6, 600);
    }
};

TEST_F(Sensor6Test, PinIsHighBelowTheThresholdWithHysteresis) {
    const struct {
        int16_t T;
        int pin;
    } ticks[] = {
        {600, 0}, {481, 0},  // inside the hysteresis: as it was
        {480, 1},            // Termo_d6 - Hysteresis_d6
        {481, 1},
        {499, 1},
        {500, 0},  // at the threshold: off
    };
    for (auto t : ticks) {
        Reading(RoleSensor6, t.T);
        Sensor6Step(p);
        EXPECT_EQ(p.ProgVar.Logic.d6_Pin, t.pin) << t.T;
    }
    EXPECT_TRUE(Logs().empty());
    EXPECT_TRUE(d.lampCalls.empty());
}

TEST_F(Sensor6Test, DisabledOrFailedPinIsOffStaleReadingKeepsIt) {
    Reading(RoleSensor6, 400);
    Sensor6Step(p);
    ASSERT_EQ(p.ProgVar.Logic.d6_Pin, 1);
    // A fresh 600 would switch the pin off, so a pin still high shows that the stale value was
    // skipped.
    Sensor(RoleSensor6).Termo = 600;
    Sensor(RoleSensor6).UpdateCount = 0;
    Sensor6Step(p);
    EXPECT_EQ(p.ProgVar.Logic.d6_Pin, 1);

    // 400 calls for a high pin, so the low result below is due to Check_d6 alone.
    Reading(RoleSensor6, 400);
    p.Settings.Check_d6 = 0;
    Sensor6Step(p);
    EXPECT_EQ(p.ProgVar.Logic.d6_Pin, 0);

    // The same reading raises the pin again once enabled: the step does not use up its freshness,
    // and disabling leaves no latch.
    p.Settings.Check_d6 = 1;
    Sensor6Step(p);
    ASSERT_EQ(p.ProgVar.Logic.d6_Pin, 1);
    Sensor(RoleSensor6).Flag |= SensorError;
    Sensor6Step(p);
    EXPECT_EQ(p.ProgVar.Logic.d6_Pin, 0);
}

}  // namespace
