#include <functional>
#include <limits>

#include "ControlFixture.h"

namespace {

using Lines = std::vector<std::string>;

// Settings of the scenarios: short delays and small volumes, so that a whole run fits a table.
constexpr int kDelayMode = 2;       // s
constexpr int kTimeStable = 1;      // min
constexpr int kValve2Stable = 1;    // min
constexpr int kPerformance = 3600;  // ml/h: 1 ml/s at a PWM of 100
constexpr int kMaxVolumeV0 = 3;     // ml
constexpr int kMaxVolume = 5;       // ml
constexpr int16_t kTermoNextMode = 740;
constexpr int16_t kD3Limit = 800;
constexpr int16_t kMinTermo = 500;
constexpr int16_t kValve3Termo = 900;
constexpr int16_t kWarm = 780;  // below d3_Limit, above TermoNextMode
constexpr int16_t kCold = 700;  // below TermoNextMode

const std::string kPauseLine = "Работа колонки 1 (Ректификация) приостановлена (пауза)";
const std::string kResumeLine = "Продолжена работа колонки 1 (Ректификация)";
const std::string kStopLine = "Остановлена работа колонки 1 (Ректификация)";

class RectificationTest : public ControlTest {
protected:
    RectificationTest() {
        SettingsRec& s = p.Settings;
        s.DelayMode = kDelayMode;
        s.TimeStable = kTimeStable;
        s.Valve2_Stable = kValve2Stable;
        s.Performance = kPerformance;
        s.MaxVolume_v0 = kMaxVolumeV0;
        s.MaxVolume = kMaxVolume;
        s.Valve1_PWM = 100;
        s.Valve3_PWM = 50;
        s.TermoNextMode = kTermoNextMode;
        s.d3_Limit = kD3Limit;
        s.Col1_MinTermo = kMinTermo;
        s.Valve3_Termo = kValve3Termo;
        AddSensor(RoleColumn, kCold);
    }

    Logic_Col1& c() { return p.ProgVar.Logic.Col1; }

    // A started column put straight into `mode`, with the display record cleared.
    void StartInMode(int mode) {
        ASSERT_TRUE(ColumnCommand(p, ColRectification, CmdStart, 0));
        if (mode != 0) ChangeMode(p, mode);
        d.Clear();
    }
    // One control tick of column 1 with a fresh reading T.
    void Tick(int16_t T) {
        Reading(RoleColumn, T);
        RectificationStep(p);
    }
    void Ticks(int n, int16_t T) {
        for (int i = 0; i < n; ++i) Tick(T);
    }

    // One row of a scenario: `ticks` ticks at T (or a resume), then the mode and status, and
    // exactly the log lines that the row added.
    struct Row {
        int ticks;
        int16_t T;
        int mode;
        uint8_t status;
        Lines lines;
        bool resume = false;
    };
    void Run(const std::vector<Row>& rows) {
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            SCOPED_TRACE("row " + std::to_string(i));
            const size_t before = Logs().size();
            if (r.resume) EXPECT_TRUE(ColumnCommand(p, ColRectification, CmdStart, 0));
            else Ticks(r.ticks, r.T);
            EXPECT_EQ(c().Mode, r.mode);
            EXPECT_EQ(c().Status, r.status);
            EXPECT_EQ(LogsSince(before), r.lines);
            // Every line of a normal run is information, the mode changes and the stop alike.
            for (size_t k = before; k < d.logLines.size(); ++k) EXPECT_EQ(d.logLines[k].level, LogInfo) << k;
        }
    }
};

const Lines kToSpirit = {"Работа клапана 1 завершена. Отобрано 0.005 литров.", ModeChangedLine(4)};
const Lines kToTails = {"Работа клапана 2 завершена. Отобрано 0.004 литров.", ModeChangedLine(5)};
const std::string kStepTo80 = "ШИМ клапана 2 снижен до 80  Температура датчика 3 составляет 80.0 °C";
const Lines kTailsDone = {"Превышен порог температуры при работе клапана 3!", kStopLine};

TEST_F(RectificationTest, WholeRunFromHeatingToTheStopAfterTheTails) {
    StartInMode(0);
    constexpr uint8_t R = StatusRunning, S = StatusStopped;
    Run({
        {1, kCold, 0, R, {}},
        // heating: the first tick at the threshold arms the delay, DelayMode more count it down
        {kDelayMode + 1, kTermoNextMode, 1, R, {ModeChangedLine(1)}},
        // stabilisation for TimeStable minutes, then too hot: wait
        {kTimeStable * 60, kWarm, 1, R, {}},
        {1, kD3Limit, 1, R, {}},
        {1, kWarm, 2, R, {ModeChangedLine(2)}},
        // valve 0: 1 ml per tick
        {kMaxVolumeV0 - 1, kWarm, 2, R, {}},
        {1, kWarm, 3, R, {ModeChangedLine(3)}},
        {kMaxVolume - 1, kWarm, 3, R, {}},
        {1, kWarm, 4, R, kToSpirit},
        // spirit: 4 ml, then too hot: valve closed, a PWM step after the delay, and the
        // stabilisation runs out with the column still too hot
        {4, kWarm, 4, R, {}},
        {kDelayMode + 1, kD3Limit, 4, R, {kStepTo80}},
        {kValve2Stable * 60 - 1, kD3Limit, 4, R, {}},
        {1, kD3Limit, 5, R, kToTails},
        {3, 850, 5, R, {}},
        {1, kValve3Termo, 0, S, kTailsDone},
    });
    EXPECT_DOUBLE_EQ(c().v0_Volume, kMaxVolumeV0);
    EXPECT_DOUBLE_EQ(c().v1_Volume, kMaxVolume);
    EXPECT_DOUBLE_EQ(c().v2_Volume, 4);
    EXPECT_EQ(Status(), "");
    for (int lamp = 2; lamp <= 5; ++lamp) EXPECT_EQ(d.lamps[lamp], LampOff) << lamp;
}

TEST_F(RectificationTest, SemiAutomaticRunPausesAfterEachAutomaticChangeIntoATakeOff) {
    p.Settings.Col1_Auto = 1;
    StartInMode(0);
    constexpr uint8_t R = StatusRunning, P = StatusPaused, S = StatusStopped;
    Run({
        {kDelayMode + 1, kTermoNextMode, 1, R, {ModeChangedLine(1)}},  // no pause into mode 1
        {kTimeStable * 60 + 1, kWarm, 2, P, {ModeChangedLine(2), kPauseLine}},
        {5, kWarm, 2, P, {}},  // nothing advances in a pause
        {0, 0, 2, R, {kResumeLine}, true},
        {kMaxVolumeV0, kWarm, 3, P, {ModeChangedLine(3), kPauseLine}},
        {0, 0, 3, R, {kResumeLine}, true},
        {kMaxVolume, kWarm, 4, P, {kToSpirit[0], kToSpirit[1], kPauseLine}},
        {0, 0, 4, R, {kResumeLine}, true},
        {4, kWarm, 4, R, {}},
        {kDelayMode + 1 + kValve2Stable * 60, kD3Limit, 5, P, {kStepTo80, kToTails[0], kToTails[1], kPauseLine}},
        {0, 0, 5, R, {kResumeLine}, true},
        {1, kValve3Termo, 0, S, kTailsDone},
    });
    EXPECT_DOUBLE_EQ(c().v0_Volume, kMaxVolumeV0);  // the pauses took nothing extra
    EXPECT_DOUBLE_EQ(c().v2_Volume, 4);
}

TEST_F(RectificationTest, PauseShowsItsStatusLineAndStopsEveryCountdown) {
    p.Settings.Col1_Auto = 1;
    StartInMode(1);
    c().CountDelay = 1;
    Tick(kWarm);  // last second of stabilisation
    Tick(kWarm);  // into mode 2, paused
    ASSERT_EQ(c().Status, StatusPaused);
    EXPECT_EQ(Status(), "Работа колонки приостановлена (пауза)");
    EXPECT_EQ(d.Text(DisplayText::PWM), "100");
    const double v0 = c().v0_Volume;
    Ticks(3, kWarm);
    EXPECT_EQ(c().v0_Volume, v0);
    EXPECT_EQ(Status(), "Работа колонки приостановлена (пауза)");
}

TEST_F(RectificationTest, HeatingDelayEndsOnTheEleventhTickAndADipRestartsIt) {
    p.Settings.DelayMode = 10;
    StartInMode(0);
    Ticks(10, kTermoNextMode);
    EXPECT_EQ(c().Mode, 0);
    EXPECT_EQ(Status(),
              "Текущий режим - 'Ожидание нагрева'. Порог превышен. Задержка смены режимов "
              "(осталось 2 сек.)");
    Tick(kTermoNextMode);
    EXPECT_EQ(c().Mode, 1);

    ChangeMode(p, 0);
    Ticks(6, kTermoNextMode);
    Tick(kTermoNextMode - 1);  // the dip
    EXPECT_EQ(c().DelayState, 0);
    EXPECT_EQ(c().CountDelay, 0);
    EXPECT_EQ(Status(),
              "Текущий режим - 'Ожидание нагрева'. Порог превышен. Задержка смены режимов "
              "(осталось 5 сек.)");
    Tick(kTermoNextMode - 1);
    EXPECT_EQ(Status(), "Текущий режим - 'Ожидание нагрева'. (порог: 74.0 °C)");
    Ticks(10, kTermoNextMode);
    EXPECT_EQ(c().Mode, 0);
    Tick(kTermoNextMode);
    EXPECT_EQ(c().Mode, 1);
}

TEST_F(RectificationTest, SpiritPWMStepsDownByTwentyThenGivesWayToTheTails) {
    StartInMode(4);
    ASSERT_EQ(c().PWM, 100);
    // Each step: back below the limit once (the hold), then too hot through a full delay.
    Ticks(kDelayMode + 1, kD3Limit);
    for (int pwm : {60, 40, 20}) {
        const size_t before = Logs().size();
        Tick(kWarm);
        Ticks(kDelayMode + 1, kD3Limit);
        EXPECT_EQ(c().PWM, pwm);
        EXPECT_DOUBLE_EQ(c().VolumePWM, pwm / 100.0);
        EXPECT_EQ(LogsSince(before),
                  Lines{"ШИМ клапана 2 снижен до " + std::to_string(pwm) +
                        "  Температура датчика 3 составляет 80.0 °C"});
    }
    EXPECT_EQ(Logs().front(), kStepTo80);
    const size_t before = Logs().size();
    Tick(kWarm);
    Ticks(kDelayMode + 1, kD3Limit);
    EXPECT_EQ(c().Mode, 5);  // 20 - 20 would be 0: the tails instead of a step
    EXPECT_EQ(c().PWM, 50);
    // Only the ticks back below the limit counted spirit: 0.8 + 0.6 + 0.4 + 0.2 ml.
    EXPECT_EQ(LogsSince(before), (Lines{"Работа клапана 2 завершена. Отобрано 0.002 литров.", ModeChangedLine(5)}));
}

TEST_F(RectificationTest, SpiritValveClosesWhileTooHotAndCountsNothing) {
    StartInMode(4);
    Tick(kWarm);
    EXPECT_DOUBLE_EQ(c().v2_Volume, 1);
    EXPECT_EQ(d.lamps[4], LampOn);
    EXPECT_EQ(d.lamps[2], LampOff);
    EXPECT_EQ(d.Text(DisplayText::Volume2), "0.001");

    Tick(kD3Limit);
    EXPECT_EQ(c().v2_CloseState, 1);
    EXPECT_EQ(d.lamps[4], LampOff);
    EXPECT_EQ(d.lamps[2], LampAlarm);
    Tick(kD3Limit + 50);
    EXPECT_DOUBLE_EQ(c().v2_Volume, 1);

    c().CounterPWM = 37;  // mid-period when the valve reopens
    Tick(kWarm);
    EXPECT_EQ(c().v2_CloseState, 0);
    EXPECT_EQ(c().CounterPWM, 0);
    EXPECT_DOUBLE_EQ(c().v2_Volume, 2);
    EXPECT_EQ(d.lamps[4], LampOn);
    EXPECT_EQ(d.lamps[2], LampOff);
}

TEST_F(RectificationTest, AvalancheHoldIsShownForTheDelayAfterTheColumnCoolsDown) {
    StartInMode(4);
    Ticks(kDelayMode + 1, kD3Limit);  // step to 80, stabilisation running
    ASSERT_EQ(c().DelayState, 2);
    Tick(kD3Limit);
    EXPECT_EQ(Status(),
              "Текущий режим - 'Работа клапана 2 (Спирт)'. Стабилизация. До завершения осталось "
              "1 мин. 0 сек.Перегрев составляет 0.0 °C");
    Tick(kWarm);  // back below: the hold is armed
    EXPECT_EQ(c().DelayState, 3);
    EXPECT_EQ(c().CountDelay, kDelayMode);
    Tick(kWarm);
    EXPECT_EQ(Status(),
              "Текущий режим - 'Работа клапана 2 (Спирт)'. Предотвращение лавинообразного снижения "
              "ШИМ. Осталось 2 сек.");
    Tick(kWarm);
    EXPECT_EQ(Status(),
              "Текущий режим - 'Работа клапана 2 (Спирт)'. Предотвращение лавинообразного снижения "
              "ШИМ. Осталось 1 сек.");
    EXPECT_EQ(c().DelayState, 0);
    Tick(kWarm);
    EXPECT_EQ(Status(), "Текущий режим - 'Работа клапана 2 (Спирт)'.");
    EXPECT_EQ(c().PWM, 80);
}

TEST_F(RectificationTest, ThresholdsAreInclusiveOnTheHotSide) {
    struct Case {
        const char* what;
        int mode;
        int16_t T;
        int modeAfter;
        uint8_t statusAfter;
    };
    const Case cases[] = {
        {"TermoNextMode reached arms the delay", 0, kTermoNextMode, 0, StatusRunning},
        {"d3_Limit reached keeps stabilisation waiting", 1, kD3Limit, 1, StatusRunning},
        {"one below d3_Limit ends stabilisation", 1, kD3Limit - 1, 2, StatusRunning},
        {"Valve3_Termo reached stops", 5, kValve3Termo, 0, StatusStopped},
        {"one below Valve3_Termo runs on", 5, kValve3Termo - 1, 5, StatusRunning},
        {"Col1_MinTermo is allowed", 2, kMinTermo, 2, StatusRunning},
        {"one below Col1_MinTermo stops", 2, kMinTermo - 1, 0, StatusStopped},
        {"the guard holds in every take-off mode", 5, kMinTermo - 1, 0, StatusStopped},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        ColumnCommand(p, ColRectification, CmdStop, 0);
        StartInMode(cs.mode);
        c().CountDelay = 0;
        Tick(cs.T);
        EXPECT_EQ(c().Mode, cs.modeAfter);
        EXPECT_EQ(c().Status, cs.statusAfter);
    }
    // Equality at TermoNextMode really is "reached": one below arms nothing.
    ColumnCommand(p, ColRectification, CmdStop, 0);
    StartInMode(0);
    Tick(kTermoNextMode);
    EXPECT_EQ(c().DelayState, 1);
    ChangeMode(p, 0);
    Tick(kTermoNextMode - 1);
    EXPECT_EQ(c().DelayState, 0);
    // d3_Limit reached closes the spirit valve; one below does not.
    ChangeMode(p, 4);
    Tick(kD3Limit - 1);
    EXPECT_EQ(c().v2_CloseState, 0);
    Tick(kD3Limit);
    EXPECT_EQ(c().v2_CloseState, 1);
}

TEST_F(RectificationTest, ColdColumnInATakeOffStopsWithAWarning) {
    StartInMode(3);
    Tick(kMinTermo - 1);
    EXPECT_EQ(Logs(), (Lines{"Работа колонки 1 (Ректификация) остановлена т. к. текущая температура (49.9 °C) "
                             "меньше допустимой (50.0 °C)!",
                             kStopLine}));
    EXPECT_EQ(d.logLines[0].level, LogWarn);
}

TEST_F(RectificationTest, StabilisationStatusLines) {
    StartInMode(1);
    Tick(kWarm);
    EXPECT_EQ(Status(), "Текущий режим - 'Стабилизация'. Осталось 1 мин. 0 сек.");
    c().CountDelay = 0;
    Tick(kD3Limit + 4);
    EXPECT_EQ(Status(),
              "Текущий режим - 'Стабилизация'. Порог превышен. Перегрев 0.5 °C Ожидание снижения "
              "температуры до 79.9 °C");
    EXPECT_EQ(d.Text(DisplayText::PWM), "");
}

// The tick that moves the column on names the new mode in its status line, so that the line
// and the mode never disagree, in the window or in the state a tick leaves for the views.
TEST_F(RectificationTest, TheTickThatChangesTheModeNamesTheNewModeInTheStatusLine) {
    struct Case {
        const char* what;
        int mode;
        std::function<void()> arm;  // what makes the next tick move on
        int16_t T;
        int next;
    };
    const Case cases[] = {
        {"heating delay over", 0, [&] { c().DelayState = DelayThreshold; c().CountDelay = 0; }, kTermoNextMode, 1},
        {"stabilised", 1, [&] { c().CountDelay = 0; }, kWarm, 2},
        {"heads 1 taken", 2, [&] { c().v0_Volume = kMaxVolumeV0; }, kWarm, 3},
        {"heads taken", 3, [&] { c().v1_Volume = kMaxVolume; }, kWarm, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ColumnCommand(p, ColRectification, CmdStop, 0);
        StartInMode(k.mode);
        k.arm();
        Tick(k.T);
        ASSERT_EQ(c().Mode, k.next);
        EXPECT_EQ(Status().rfind("Текущий режим - " + ModeName(k.next) + ".", 0), 0u) << Status();
        EXPECT_EQ(Status().find(ModeName(k.mode)), std::string::npos) << Status();
        TakeProgramState(p);
        EXPECT_EQ(p.State.Text(DisplayText::Col1Status), Status());
        EXPECT_EQ(p.State.ProgVar.Logic.Col1.Mode, k.next);
    }
}

TEST_F(RectificationTest, TakeOffStatusLinesAndVolumeFields) {
    p.Settings.MaxVolume_v0 = 10;
    StartInMode(2);
    Tick(kWarm);
    EXPECT_EQ(Status(),
              "Текущий режим - 'Работа клапана 0 (Головная фракция 1)'. Осталось 0.009 литров. "
              "Будет завершено через 9 сек.");
    EXPECT_EQ(d.Text(DisplayText::PWM), "100");

    p.Settings.MaxVolume = 2000;
    ChangeMode(p, 3);
    c().v1_Volume = 1233.5;  // plus this tick's 1 ml
    Tick(kWarm);
    EXPECT_EQ(d.Text(DisplayText::Volume1), "1.235");
    EXPECT_EQ(d.lamps[3], LampOn);
    EXPECT_EQ(Status(),
              "Текущий режим - 'Работа клапана 1 (Г. Фракция)'. Осталось 0.766 литров. "
              "Будет завершено через 12 мин. 46 сек.");

    ChangeMode(p, 5);
    Tick(850);
    EXPECT_EQ(Status(),
              "Текущий режим - 'Работа клапана 3 (Т. Фракция)'. До превышения порога (90.0 °C) "
              "осталось 5.0 °C");
    EXPECT_EQ(d.Text(DisplayText::PWM), "50");
    EXPECT_EQ(d.lamps[5], LampOn);
}

TEST_F(RectificationTest, WithoutFlowTheTimeLeftIsInfinite) {
    p.Settings.Performance = 0;
    StartInMode(2);
    Ticks(3, kWarm);
    EXPECT_EQ(c().Mode, 2);  // the target is never reached
    EXPECT_EQ(Status(),
              "Текущий режим - 'Работа клапана 0 (Головная фракция 1)'. Осталось 0.003 литров. "
              "Будет завершено через ∞");
}

TEST_F(RectificationTest, UsableButStaleSensorFiresNoTemperatureRule) {
    // UpdateCount 0: the stored Termo (here cold enough to stop a take-off, or hot enough to
    // arm a delay) is not used; countdowns and volumes go on.
    auto staleTick = [&](int16_t storedTermo) {
        Sensor(RoleColumn).Termo = storedTermo;
        Sensor(RoleColumn).UpdateCount = 0;
        RectificationStep(p);
    };
    StartInMode(0);
    staleTick(kTermoNextMode + 100);
    EXPECT_EQ(c().DelayState, 0);
    EXPECT_EQ(d.lamps[2], -1);  // the column lamp is not touched without a reading

    ChangeMode(p, 1);
    staleTick(kD3Limit);
    EXPECT_EQ(c().CountDelay, kTimeStable * 60 - 1);
    c().CountDelay = 0;
    staleTick(kWarm);
    EXPECT_EQ(c().Mode, 1);  // needs a current reading below the limit

    ChangeMode(p, 2);
    staleTick(kMinTermo - 100);
    EXPECT_EQ(c().Status, StatusRunning);
    EXPECT_DOUBLE_EQ(c().v0_Volume, 1);

    ChangeMode(p, 4);
    Tick(kD3Limit);  // a current reading closes the valve
    staleTick(kWarm);
    EXPECT_EQ(c().v2_CloseState, 1);  // and it stays closed
    EXPECT_DOUBLE_EQ(c().v2_Volume, 0);
    EXPECT_EQ(c().CountDelay, kDelayMode - 1);  // the delay counts down regardless
}

TEST_F(RectificationTest, SensorFailureStopsTheColumnWithAnError) {
    for (bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "missing" : "failed");
        ColumnCommand(p, ColRectification, CmdStop, 0);
        StartInMode(3);
        if (missing) Sensor(RoleColumn).SN.Type = 0x01;  // no longer a temperature sensor
        else Sensor(RoleColumn).Flag |= SensorError;
        RectificationStep(p);
        EXPECT_EQ(c().Status, StatusStopped);
        EXPECT_EQ(Logs(), (Lines{"Работа колонки 1 (Ректификация) остановлена из-за ошибки датчика!", kStopLine}));
        EXPECT_EQ(d.logLines[0].level, LogErr);
        p.ProgVar.Sensors.Sensor.front() = {};
        p.ProgVar.Sensors.Sensor.clear();
        AddSensor(RoleColumn, kWarm);
    }
}

// Settings are not validated on load and a restart restores the state as it was written: odd
// values must neither overflow a countdown nor wrap the signed PWM.
TEST_F(RectificationTest, MinuteSettingsBeyondTheCounterSaturateInsteadOfOverflowing) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
    for (int32_t minutes : {kMax, kMin}) {
        SCOPED_TRACE(minutes);
        p.Settings.TimeStable = minutes;
        p.Settings.Valve2_Stable = minutes;
        ColumnCommand(p, ColRectification, CmdStop, 0);
        StartInMode(1);
        EXPECT_EQ(c().CountDelay, minutes);
        ChangeMode(p, 4);
        Ticks(kDelayMode + 1, kD3Limit);  // one PWM step: the valve-2 stabilisation begins
        ASSERT_EQ(c().DelayState, 2);
        EXPECT_EQ(c().CountDelay, minutes);
    }
}

TEST_F(RectificationTest, CountdownAtItsLowestValueEndsInsteadOfWrapping) {
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    // The avalanche hold with DelayMode at the bottom of its range ends at once.
    p.Settings.DelayMode = kMin;
    StartInMode(4);
    Tick(kD3Limit);  // delay armed at kMin
    Tick(kWarm);     // back below: the hold, at kMin
    ASSERT_EQ(c().DelayState, 3);
    Tick(kWarm);
    EXPECT_EQ(c().DelayState, 0);
    EXPECT_EQ(c().CountDelay, kMin);

    // The valve-2 stabilisation with Valve2_Stable at the bottom of its range runs out at once.
    p.Settings.DelayMode = kDelayMode;
    p.Settings.Valve2_Stable = kMin;
    ChangeMode(p, 4);
    Ticks(kDelayMode + 1, kD3Limit);
    ASSERT_EQ(c().DelayState, 2);
    Tick(kD3Limit);
    EXPECT_EQ(c().Mode, 5);
}

TEST_F(RectificationTest, RestoredNegativePWMGivesWayToTheTailsInsteadOfWrapping) {
    StartInMode(4);
    c().PWM = -120;  // as a restart snapshot may carry it
    c().DelayState = 1;
    c().CountDelay = 0;
    Tick(kD3Limit);
    EXPECT_EQ(c().Mode, 5);
    EXPECT_EQ(c().PWM, 50);
    EXPECT_EQ(Logs(), (Lines{"Работа клапана 2 завершена. Отобрано 0.000 литров.", ModeChangedLine(5)}));
}

TEST_F(RectificationTest, DoesNothingUnlessRunning) {
    for (uint8_t status : {StatusStopped, StatusPaused}) {
        c().Status = status;
        c().Mode = 2;
        Tick(kMinTermo - 100);
        EXPECT_EQ(c().Status, status);
        EXPECT_EQ(c().v0_Volume, 0);
    }
    EXPECT_TRUE(Logs().empty());
    EXPECT_TRUE(d.lampCalls.empty());
    EXPECT_TRUE(d.textWrites.empty());
}

}  // namespace
