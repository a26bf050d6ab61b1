// What the program writes, for fixed inputs: its settings file, message-log lines and a minute
// of temperature-log lines from 14:03:07 on 21 December 2026, in the current folder as its
// program folder. Built for Linux and for Windows; same_files.sh compares the two outputs
// byte for byte. Prints the two log names as built (with the platform's separator).
#include <cstdio>
#include <filesystem>

#include "core/Clock.h"
#include "core/CrashSnapshot.h"
#include "core/Plant.h"
#include "core/Settings.h"
#include "log/Log.h"
#include "log/TermoLog.h"
#include "support/FixedClock.h"

int main() {
    FixedClock clock(LocalTime{2026, 12, 21, 14, 3, 7});
    Plant p;
    p.clock = &clock;
    p.ProgramDir = std::filesystem::current_path();
    const LogFileNames names = NewLogFileNames(p);
    p.ProgVar.LogInfo_FileName = names.info;
    p.ProgVar.LogTermo_FileName = names.termo;

    // An operator's settings: a sensor on each of the six roles, thresholds changed.
    p.Settings.NumPort = 3;
    p.Settings.d4_Limit = 777;
    p.Settings.TermoNextMode = 745;
    for (int role = 1; role <= 6; ++role) p.Settings.Sensors.push_back({0x2800000000A10000ll + role, uint8_t(role)});
    if (!SaveSettings(p)) return 1;

    LogMessage(p, "Программа запущена", LogInfo);
    LogMessage(p, "Датчик не найден", LogWarn);
    LogMessage(p, "Не удалось открыть порт COM3", LogErr);

    for (int role = 1; role <= 6; ++role) {
        SensorParam s;
        s.ID = 0x2800000000A10000ll + role;
        s.SN.Type = 0x28;
        s.Use = uint8_t(role);
        s.Termo = int16_t(role * 123 - 300);
        s.UpdateCount = 4;
        p.ProgVar.Sensors.Sensor.push_back(s);
    }
    TermoLogState st;
    for (int tick = 0; tick < 60; ++tick) {
        p.ProgVar.Sensors.Sensor[2].Termo = int16_t(745 + tick);
        WriteTermoLog(p, st);
        clock.AddSeconds(1);
    }
    std::printf("%s\n%s\n", names.info.c_str(), names.termo.c_str());
    return 0;
}
