/*
 * Checks when a temperature line is due, what it holds and how it is read back. Tests fill the
 * fixture's sensor list through AddSensors, switch rules on in the settings and call WriteTermoLog
 * once per tick, with a clock that is moved by hand. The file is read straight after a call, so
 * the line has to be there when WriteTermoLog returns. A sensor's TermoLog ties the ticks
 * together: the change rule compares the reading with it, and a written line replaces it, so the
 * outcome of one tick shapes the next.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "LogFixture.h"
#include "log/TermoLog.h"

namespace {

// One sensor as a test describes it, with temperatures in tenths of a degree (245 is 24.5 °C). The
// defaults stand for a DS18B20 without an error whose reading is current; an updateCount of 0
// makes the reading not current.
struct SensorRow {
    int role;
    int16_t termo;
    int16_t termoLog = 0;
    uint8_t flag = 0;
    int16_t updateCount = 4;
    uint8_t family = kFamilyDS18B20;
};

class TermoLogTest : public LogFixture {
protected:
    void AddSensors(const std::vector<SensorRow>& rows) {
        for (const auto& sp : rows) {
            SensorParam s;
            // The position in the list times 0x100 gives each sensor an ID of its own.
            s.ID = 0x5500000000000000ll + static_cast<int64_t>(p.ProgVar.Sensors.Sensor.size()) * 0x100;
            s.SN.Type = sp.family;
            s.Use = static_cast<uint8_t>(sp.role);
            s.Termo = sp.termo;
            s.TermoLog = sp.termoLog;
            s.Flag = sp.flag;
            s.UpdateCount = sp.updateCount;
            p.ProgVar.Sensors.Sensor.push_back(s);
        }
    }
    // Ticks 1..n; returns the ticks on which a line was appended.
    std::vector<int> RunTicks(int n) {
        std::vector<int> lineTicks;
        // Starts from zero, so the file must be absent or empty before the first tick; lines
        // already in it would be reported as written on tick 1.
        size_t lines = 0;
        for (int tick = 1; tick <= n; ++tick) {
            WriteTermoLog(p, st);
            clock.AddSeconds(1);
            size_t now = CountLines(TermoFile());
            if (now != lines) lineTicks.push_back(tick);
            lines = now;
        }
        return lineTicks;
    }
    static size_t CountLines(const std::string& s) {
        size_t n = 0;
        for (size_t i = s.find("\r\n"); i != std::string::npos; i = s.find("\r\n", i + 2)) ++n;
        return n;
    }
    SensorParam& Sensor(size_t i) { return p.ProgVar.Sensors.Sensor[i]; }
    TermoLogState st;
};

// Sets all four switches, so a case never depends on their defaults. The limits keep the values of
// SettingsRec unless a case changes them afterwards.
void OnlyRules(SettingsRec& s, bool period, bool modify, bool maxTermo, bool sensorErr) {
    s.CheckSavesSec = period;
    s.CheckModify = modify;
    s.CheckMaxTermo = maxTermo;
    s.CheckSensorErr = sensorErr;
}

struct RuleCase {
    const char* what;
    std::function<void(SettingsRec&)> settings;
    std::vector<SensorRow> sensors;
    int ticks;
    std::vector<int> lineTicks;
};

TEST_F(TermoLogTest, RulesDecideWhichTicksWriteALine) {
    // At 150.0 °C, far from its last logged value and in error, this sensor would set off the
    // limit, change and error rules if they were on.
    const SensorRow hotInError{RoleColumn, 1500, 0, SensorError};
    const RuleCase cases[] = {
        {"period 10 alone, whatever the temperatures",
         [](auto& s) { OnlyRules(s, true, false, false, false); },
         {hotInError, {RoleStillPot, 2000}},
         25,
         {10, 20}},
        {"period of 1 or less: every tick", [](auto& s) { OnlyRules(s, true, false, false, false); s.SavesSec = 0; }, {}, 3, {1, 2, 3}},
        {"all switches off", [](auto& s) { OnlyRules(s, false, false, false, false); }, {hotInError, {RoleStillPot, 2000, 0}}, 30, {}},
        {"equal to MaxTermo does not fire", [](auto& s) { OnlyRules(s, false, false, true, false); }, {{RoleMash, 1000}}, 5, {}},
        {"one tenth above MaxTermo fires every tick", [](auto& s) { OnlyRules(s, false, false, true, false); }, {{RoleMash, 1001}}, 3, {1, 2, 3}},
        {"MaxTermo is signed", [](auto& s) { OnlyRules(s, false, false, true, false); s.MaxTermo = -100; }, {{RoleMash, -99}}, 1, {1}},
        {"change of 4.9 does not fire", [](auto& s) { OnlyRules(s, false, true, false, false); }, {{RoleColumn, 249, 200}, {RoleSafety1, 151, 200}}, 5, {}},
        {"change of exactly 5.0 fires once, then the line is the new base",
         [](auto& s) { OnlyRules(s, false, true, false, false); },
         {{RoleColumn, 250, 200}},
         5,
         {1}},
        {"a fall counts like a rise", [](auto& s) { OnlyRules(s, false, true, false, false); }, {{RoleSensor6, 150, 200}}, 2, {1}},
        {"a reading that is not current fires neither limit nor change",
         [](auto& s) { OnlyRules(s, false, true, true, false); },
         {{RoleColumn, 1500, 0, 0, 0}},
         5,
         {}},
        {"a sensor in error fires every tick", [](auto& s) { OnlyRules(s, false, false, false, true); }, {hotInError}, 2, {1, 2}},
        {"error switch off: an error sensor is not an event",
         [](auto& s) { OnlyRules(s, false, true, true, false); },
         {{RoleColumn, 0, 0, SensorError, 0}},
         3,
         {}},
        {"a non-temperature device holds no role",
         [](auto& s) { OnlyRules(s, false, true, true, true); },
         {{RoleColumn, 1500, 0, SensorError, 4, 0x01}},
         3,
         {}},
        {"role 0 is never looked at", [](auto& s) { OnlyRules(s, false, true, true, true); }, {{RoleNone, 1500, 0, SensorError}}, 3, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Everything a former case could leave behind is reset: settings, sensors (AddSensors only
        // appends), the state kept between ticks, and the log folder, since RunTicks counts from
        // an empty file. For the change rule, 250 against 200 differs by 50 and fires on tick 1;
        // the line sets TermoLog to 250, so the difference is 0 from tick 2 on.
        p.Settings = SettingsRec{};
        c.settings(p.Settings);
        p.ProgVar.Sensors.Sensor.clear();
        AddSensors(c.sensors);
        st = TermoLogState{};
        std::filesystem::remove_all(dir.path() / "Log");
        EXPECT_EQ(RunTicks(c.ticks), c.lineTicks);
    }
}

TEST_F(TermoLogTest, LineHoldsSixPaddedCellsAndUpdatesTermoLogOfSensorsNotInError) {
    AddSensors({
        {RoleSafety1, 245, 245},
        {RoleSafety2, 611, 77, SensorError},
        {RoleColumn, 781, 781, 0, 0},  // not current: its last reading is written
        {RoleMash, -35, -35},
        {RoleSensor6, kNoTermo, 0, 0, 0},  // never read in this run: no number is made up
    });
    OnlyRules(p.Settings, false, false, false, true);  // the error sensor makes the line due

    WriteTermoLog(p, st);

    // Cells stand in role order, not in the order of the list, and the first five are padded to 16
    // characters, counted as characters and not as bytes: "d1 24.5 °C" is ten long and gets six
    // spaces. The last cell has no padding.
    EXPECT_EQ(TermoFile(), std::string(kBom) +
                               "[21/12/2026 14:03:07]  "
                               "d1 24.5 °C      "
                               "d2 ошибка       "
                               "d3 78.1 °C      "
                               "d4 не назначен  "
                               "d5 -3.5 °C      "
                               "d6 нет данных\r\n");
    EXPECT_EQ(Sensor(1).TermoLog, 77);  // in error: kept
    EXPECT_EQ(Sensor(2).TermoLog, 781);
    // The mark for no reading is not taken over as a base for the change rule.
    EXPECT_EQ(Sensor(4).TermoLog, 0);
}

// Read back for the graph after a restart: the day's lines only, each cell a number or none.
TEST_F(TermoLogTest, TheDaysLinesAreReadBackWithTheirTemperatures) {
    AddSensors({
        {RoleSafety1, 245, 245},
        {RoleSafety2, 611, 77, SensorError},
        {RoleColumn, 781, 781, 0, 0},
        {RoleMash, -35, -35},
    });
    OnlyRules(p.Settings, false, false, false, true);
    WriteTermoLog(p, st);
    // Lines that are not the program's, or of another day, are passed over.
    const std::string foreign =
        "[21/12/2026 14:03:09]  заметка оператора\r\n"
        "[20/12/2026 14:03:09]  d1 1.0 °C      d2 1.0 °C      d3 1.0 °C      d4 1.0 °C      d5 1.0 °C      d6 1.0 °C\r\n";
    // The present content is read before the file is rewritten with the foreign lines behind it.
    // One of those has the right day but no cells, the other has cells but the wrong day, so each
    // is passed over for a single reason.
    WriteFileBytes(p.ProgVar.LogTermo_FileName, TermoFile() + foreign);
    clock.AddSeconds(1);
    WriteTermoLog(p, st);

    const std::vector<TermoLogRecord> back = ReadTermoLogDay(p.ProgVar.LogTermo_FileName, clock.Now());
    ASSERT_EQ(back.size(), 2u);
    // An error cell (d2) and unassigned ones (d4, d6) all come back as kNoTermo.
    const std::array<int16_t, 6> termo = {245, kNoTermo, 781, kNoTermo, -35, kNoTermo};
    EXPECT_EQ(back[0].Termo, termo);
    EXPECT_EQ(back[0].At, (LocalTime{2026, 12, 21, 14, 3, 7}));
    EXPECT_EQ(back[1].At, (LocalTime{2026, 12, 21, 14, 3, 8}));
    EXPECT_TRUE(ReadTermoLogDay(p.ProgVar.LogTermo_FileName, LocalTime{2026, 12, 22, 0, 0, 0}).empty());
    EXPECT_TRUE(ReadTermoLogDay(dir / "Log" / "none.log", clock.Now()).empty());
}

TEST_F(TermoLogTest, DueLineStillRefreshesEverySensorAfterTheOneThatFired) {
    // Role 1 fires first; roles 3 and 5 are never examined, yet their cells and TermoLog are.
    AddSensors({{RoleSafety1, 1200}, {RoleColumn, -5, 400}, {RoleMash, 0, 300}, {RoleSensor6, 9}});
    OnlyRules(p.Settings, false, true, true, true);

    WriteTermoLog(p, st);

    const std::string line = TermoFile();
    // A reading of -5 tenths keeps its sign although its whole part is zero, and 0 is written as a
    // real temperature.
    EXPECT_NE(line.find("d3 -0.5 °C      d4 не назначен  d5 0.0 °C       d6 0.9 °C\r\n"), std::string::npos) << line;
    EXPECT_EQ(Sensor(1).TermoLog, -5);
    EXPECT_EQ(Sensor(2).TermoLog, 0);
    EXPECT_EQ(Sensor(3).TermoLog, 9);
    WriteTermoLog(p, st);  // above MaxTermo: fires again, appended to the same file
    EXPECT_EQ(CountLines(TermoFile()), 2u);
    // The search starts at 1 to pass the mark at the start of the file; another one would mean
    // that appending had written it again.
    EXPECT_EQ(TermoFile().find(kBom, 1), std::string::npos);
}

TEST_F(TermoLogTest, UnwritableFileIsLostSilently) {
    p.ProgVar.LogTermo_FileName = dir.path().string();  // a folder: cannot be written
    AddSensors({{RoleColumn, 900, 0}});
    OnlyRules(p.Settings, false, true, false, false);
    WriteTermoLog(p, st);
    EXPECT_TRUE(display.logLines.empty());
    // The base moves on even though the line was lost, so the same change of 90 degrees does not
    // fire again on the next tick.
    EXPECT_EQ(Sensor(0).TermoLog, 900);
}

}  // namespace
