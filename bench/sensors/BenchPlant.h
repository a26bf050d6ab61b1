// A plant for the acquisition benchmarks: its roles served by simulated DS18B20 (the simulator
// program on <folder>/ports/COM1), its acquisition thread running through the platform's serial
// backend, the hand-overs queued for the benchmark's own thread to take.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "OwSim.h"
#include "core/Plant.h"
#include "onewire/OWire_Module.h"
#include "sensors/Acquisition.h"
#include "sensors/Sensor.h"
#include "support/QueuedPoster.h"

struct BenchPlant {
    Plant p;
    QueuedPoster poster;
    std::shared_ptr<SensorExchange> ex = std::make_shared<SensorExchange>();
    AcquisitionThread thread;

    // Sensors serial(0) .. serial(sensors - 1) in the settings, the first six with roles 1..6,
    // and up to `known` in all (the rest without a role); false when the thread does not start.
    bool Start(const std::filesystem::path& folder, int sensors, uint64_t (*serial)(int), int known = 6) {
        p.poster = &poster;
        p.Settings.NumPort = 1;
        const uint8_t roles[] = {RoleSafety1, RoleSafety2, RoleColumn, RoleStillPot, RoleMash, RoleSensor6};
        for (int i = 0; i < std::min(sensors, known); ++i)
            p.Settings.Sensors.push_back(
                {OW_ToID(owsim::MakeRom(kFamilyDS18B20, serial(i))), i < 6 ? roles[i] : uint8_t(RoleNone)});
        BuildSensorTable(p);
        FillExchangeForStart(p, *ex);
        return thread.Start(ex, &poster, p.QuitRequested, folder);
    }
    ~BenchPlant() {
        p.QuitRequested = true;
        thread.Stop();
    }
};

// This process's processor time, all threads, in seconds.
inline double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
