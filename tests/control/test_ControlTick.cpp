#include <functional>

#include "ControlFixture.h"
#include "support/TempDir.h"

namespace {

using Lines = std::vector<std::string>;

// Records the tick's visible steps in one sequence: log lines, the temperature display, the
// sensors-window refresh; and what the display saw of the reading when it was refreshed.
class SequenceDisplay : public RecordingDisplay {
public:
    std::vector<std::string> events;
    std::function<void()> onShow;
    void AppendLogLine(const std::string& line, uint8_t level) override {
        RecordingDisplay::AppendLogLine(line, level);
        events.push_back("log " + LogTexts().back());
    }
    void ShowTemperatures() override {
        RecordingDisplay::ShowTemperatures();
        events.push_back("show");
        if (onShow) onShow();
    }
    void RefreshSensorsWindow() override {
        RecordingDisplay::RefreshSensorsWindow();
        events.push_back("refresh");
    }
};

class ControlTickTest : public ControlTest {
protected:
    SequenceDisplay seq;
    LogicState st;
    ControlTickTest() { p.display = &seq; }
    std::vector<std::string> SeqLogs() const { return seq.LogTexts(); }
};

TEST_F(ControlTickTest, ControllersRunInOrderThenTheDisplaysThenTheFreshnessCheck) {
    AddColdSafetySensors();
    // All three columns running on sensors that are gone: each controller stops its own
    // column, so the log shows the order in which they ran.
    p.ProgVar.Logic.Col1.Status = StatusRunning;
    p.ProgVar.Logic.Col2.Work = 1;
    p.ProgVar.Logic.Col3.Work = 1;
    AddSensor(RoleSensor6, 300, 1);
    p.SensorsWindowOpen = 1;
    int16_t seenAtShow = -1;
    seq.onShow = [&] { seenAtShow = Sensor(RoleSensor6).UpdateCount; };

    ControlTick(p, st);

    EXPECT_EQ(seq.events, (Lines{
                              "log Работа колонки 1 (Ректификация) остановлена из-за ошибки датчика!",
                              "log Остановлена работа колонки 1 (Ректификация)",
                              "log Работа колонки 2 (Дистилляция) остановлена из-за ошибки датчика!",
                              "log Остановлена работа колонки 2 (Дистилляция)",
                              "log Работа колонки 3 (Брага) остановлена из-за ошибки датчика!",
                              "log Остановлена работа колонки 3 (Брага)",
                              "show",
                              "refresh",
                          }));
    // The controllers and the display saw the reading before it was aged.
    EXPECT_EQ(p.ProgVar.Logic.d6_Pin, 1);
    EXPECT_EQ(seenAtShow, 1);
    EXPECT_EQ(Sensor(RoleSensor6).UpdateCount, 0);  // aged last
    EXPECT_FALSE(st.TickBusy);
}

TEST_F(ControlTickTest, SafetyBlocksColumnsOneAndTwoBeforeTheyRunInTheSameTick) {
    AddSensor(RoleSafety1, p.Settings.d1_Limit);
    AddSensor(RoleSafety2, 200);
    AddSensor(RoleColumn, 300);
    // Column 2's own controller would stop it for the threshold; the block comes first.
    AddSensor(RoleStillPot, p.Settings.d4_Limit);
    p.ProgVar.Logic.Col1.Status = StatusRunning;
    p.ProgVar.Logic.Col2.Work = 1;

    ControlTick(p, st);

    EXPECT_EQ(SeqLogs(), (Lines{
                             "Превышение порога датчика 1 (ав. ТСА)! Температура 90.0  Порог 90.0",
                             "Работа колонок 'Ректификация' и 'Дистилляция' заблокирована до перезапуска программы!",
                             "Остановлена работа колонки 1 (Ректификация)",
                             "Остановлена работа колонки 2 (Дистилляция)",
                         }));
    EXPECT_EQ(seq.events.back(), "show");  // sensors window closed: no refresh
    EXPECT_EQ(seq.sensorsRefresh, 0);
}

TEST_F(ControlTickTest, NestedTickReturnsAtOnce) {
    AddColdSafetySensors();
    p.SaveCountdown = 0;
    int nested = 0;
    seq.onShow = [&] {
        ++nested;
        ControlTick(p, st);  // as a modal box opened inside the tick would let timer 0 do
    };
    ControlTick(p, st);
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(seq.showTemperatures, 1);
    EXPECT_EQ(p.SaveCountdown, 1);  // the deferred save stepped once
    EXPECT_FALSE(st.TickBusy);

    seq.onShow = nullptr;
    ControlTick(p, st);  // and the next tick runs normally
    EXPECT_EQ(seq.showTemperatures, 2);
}

TEST_F(ControlTickTest, LostPortStopsEveryRunningOrPausedColumnInOrder) {
    AddColdSafetySensors();
    AddSensor(RoleColumn, 300);
    AddSensor(RoleStillPot, 300);
    AddSensor(RoleMash, 850);
    p.ProgVar.Logic.Col1.Status = StatusPaused;
    p.ProgVar.Logic.Col2.Work = 1;
    p.ProgVar.Logic.Col3.Work = 1;
    p.ProgVar.Sensors.PortID = 0;

    ControlTick(p, st);

    EXPECT_EQ(SeqLogs(), (Lines{"Остановлена работа колонки 1 (Ректификация)",
                                "Остановлена работа колонки 2 (Дистилляция)",
                                "Остановлена работа колонки 3 (Брага)"}));
    ASSERT_EQ(seq.buttonCalls.size(), 3u);
    for (int col = 0; col < 3; ++col) {
        EXPECT_EQ(seq.buttonCalls[col].column, col);
        EXPECT_EQ(seq.buttonCalls[col].state, CmdStop);
    }
    seq.Clear();
    ControlTick(p, st);  // nothing left to stop
    EXPECT_TRUE(SeqLogs().empty());
    EXPECT_TRUE(seq.buttonCalls.empty());
}

TEST_F(ControlTickTest, DeferredSaveComesDueOnTheEleventhTickAndThenRests) {
    AddColdSafetySensors();
    TempDir dir;
    p.ProgramDir = dir.path();
    p.SaveCountdown = 0;  // a change made before tick 1
    for (int tick = 1; tick <= 10; ++tick) ControlTick(p, st);
    EXPECT_EQ(p.SaveCountdown, 10);
    EXPECT_FALSE(std::filesystem::exists(dir / "Setting.ini"));
    ControlTick(p, st);
    EXPECT_EQ(p.SaveCountdown, 11);
    EXPECT_TRUE(std::filesystem::exists(dir / "Setting.ini"));
    for (int tick = 0; tick < 5; ++tick) ControlTick(p, st);
    EXPECT_EQ(p.SaveCountdown, 11);
}

TEST_F(ControlTickTest, SilentSensorFailsOnTheSixtyFifthTickAndItsColumnStopsOnTheNext) {
    AddColdSafetySensors();
    AddSensor(RoleStillPot, 500);  // its last reading, handed over before tick 1
    Sensor(RoleStillPot).Flag |= SensorUpdated;
    ASSERT_TRUE(ColumnCommand(p, ColDistillation, CmdStart, 0));
    constexpr int kFailTick = kFresh + 60 + 1;
    for (int tick = 1; tick <= kFailTick + 1; ++tick) {
        SCOPED_TRACE(tick);
        Reading(RoleSafety1, 200);
        Reading(RoleSafety2, 200);
        ControlTick(p, st);
        EXPECT_EQ((Sensor(RoleStillPot).Flag & SensorError) != 0, tick >= kFailTick);
        EXPECT_EQ(p.ProgVar.Logic.Col2.Work, tick <= kFailTick ? 1 : 0);
    }
    EXPECT_EQ(SeqLogs().end()[-2], "Работа колонки 2 (Дистилляция) остановлена из-за ошибки датчика!");
}

}  // namespace
