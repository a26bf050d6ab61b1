// A plant with a recording display, a fixed clock and sensors added by role.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/logic.h"
#include "core/Plant.h"
#include "support/RecordingDisplay.h"
#include "support/FixedClock.h"

// Readings handed over by the acquisition count as current for this many ticks.
inline constexpr int16_t kFresh = 4;

class ControlTest : public ::testing::Test {
protected:
    RecordingDisplay d;
    FixedClock clock{LocalTime{2026, 12, 22, 10, 0, 0}};
    Plant p;

    ControlTest() {
        p.display = &d;
        p.clock = &clock;
        p.ProgVar.Sensors.PortID = 1;
        // The log list is what these tests read; no log or temperature-log files.
        p.Settings.InfoFile = p.Settings.WarnFile = p.Settings.ErrFile = 0;
        p.Settings.CheckSavesSec = p.Settings.CheckModify = p.Settings.CheckMaxTermo = 0;
        p.Settings.CheckSensorErr = 0;
    }

    // Adds a DS18B20 in `role` with a current reading.
    void AddSensor(uint8_t role, int16_t termo, int16_t updateCount = kFresh, uint8_t family = kFamilyDS18B20) {
        SensorParam s;
        s.SN.Type = family;
        s.SN.Number[0] = static_cast<uint8_t>(p.ProgVar.Sensors.Sensor.size() + 1);
        s.Use = role;
        s.Termo = termo;
        s.UpdateCount = updateCount;
        s.Flag = SensorTermo;
        p.ProgVar.Sensors.Sensor.push_back(s);
    }
    SensorParam& Sensor(uint8_t role) {
        SensorParam* s = FindByRole(p.ProgVar, role);
        if (!s) ADD_FAILURE() << "no sensor in role " << int(role);
        return *s;
    }
    // A fresh reading handed over before the next tick.
    void Reading(uint8_t role, int16_t termo) {
        Sensor(role).Termo = termo;
        Sensor(role).UpdateCount = kFresh;
    }
    // Both safety sensors present and cold, so that a tick raises no alarm.
    void AddColdSafetySensors() {
        AddSensor(RoleSafety1, 200);
        AddSensor(RoleSafety2, 200);
    }

    std::vector<std::string> Logs() const { return d.LogTexts(); }
    // Log texts appended since `from` lines.
    std::vector<std::string> LogsSince(size_t from) const {
        auto all = d.LogTexts();
        return {all.begin() + static_cast<long>(std::min(from, all.size())), all.end()};
    }
    std::string Status() const { return d.Text(DisplayText::Col1Status); }
};

inline std::string ModeChangedLine(int mode) {
    return "Режим работы колонки 1 (Ректификация) изменен на " + ModeName(mode);
}
