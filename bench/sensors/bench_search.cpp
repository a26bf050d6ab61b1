// A bus search behind a slow adapter, as the controller runs it: the acquisition thread on the
// POSIX serial backend, the bus simulator in a process of its own on a pseudo-terminal with real
// character timing and every echo 16 ms late (the usual latency of a USB serial adapter) or 1 ms
// late (an adapter asked for low latency: ftdi_sio's timer then is 1 ms).
//
// Cases: 6 and 20 devices at each latency; the port picked in the sensors window just before the
// search (one hand-over then takes both: "pick" 1), 20 and 60 devices on the 16 ms adapter; and
// 60 devices with all 60 known (polled while the window is open, "known" 60) against 6 known.
//
// Reports:
//   search_s      from the request to the count message
//   trips_dev     round trips (port writes) per device of a bare enumeration on the same bus
//   cpu_pct       this process's CPU time over the search, percent of one core
//   max_gap_s     the longest time a role sensor went without a fresh reading in the main table
//                 while the search ran
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchPlant.h"
#include "CountingPort.h"
#include "OwSim.h"
#include "SimProcess.h"
#include "core/EventPoster.h"
#include "core/Plant.h"
#include "onewire/OWire_Module.h"
#include "sensors/Acquisition.h"
#include "sensors/Sensor.h"
#include "support/TempDir.h"
#include "support/QueuedPoster.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

uint64_t Serial(int i) { return 0x000000000101ull + uint64_t(i); }

std::string Scenario(int devices, int latencyMs) {
    std::string s;
    for (int i = 0; i < devices; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "sensor s%d DS18B20 %012llX\n", i, static_cast<unsigned long long>(Serial(i)));
        s += line;
    }
    return s + "at 0 fault echo-delay " + std::to_string(latencyMs) + "\n";
}

uint64_t g_writes = 0;

// A bare enumeration of the bus: round trips per device found.
double TripsPerDevice(const TempDir& dir) {
    const std::filesystem::path folder = dir.path();
    OWireLink link(
        [folder](const std::string& name, const SerialSettings& s) -> std::unique_ptr<SerialPort> {
            auto port = SerialOpen(name, s, folder);
            if (!port) return nullptr;
            return std::make_unique<CountingPort>(std::move(port), g_writes);
        },
        folder);
    double trips = 0;
    if (OW_Open(link, "COM1", OW_BUS_SLOT)) {
        g_writes = 0;
        const auto found = FindDevices(link, OW_BUS_SLOT);
        trips = found.empty() ? 0 : double(g_writes) / double(found.size());
        OW_Close(link, OW_BUS_SLOT);
    }
    return trips;
}

void BM_SearchOnASlowAdapter(benchmark::State& state) {
    const int devices = int(state.range(0));
    const int latencyMs = int(state.range(1));
    const bool pick = state.range(2) != 0;
    const int known = int(state.range(3));
    for (auto _ : state) {
        TempDir dir;
        SimProcess sim(dir, Scenario(devices, latencyMs), /*realtime=*/true);
        state.counters["trips_dev"] = TripsPerDevice(dir);

        BenchPlant bp;
        if (!bp.Start(dir.path(), devices, Serial, known)) {
            state.SkipWithError("thread");
            return;
        }
        Plant& p = bp.p;
        QueuedPoster& poster = bp.poster;
        SensorExchange& ex = *bp.ex;
        std::vector<Clock::time_point> fresh(7, Clock::now());
        bool searchDone = false;
        const auto deliver = [&] {
            poster.Drain([&](const std::string& text, uint8_t) { searchDone |= text.rfind("Найдено", 0) == 0; },
                         [&] {
                             MergeSensorData(p, ex);
                             for (int role = RoleSafety1; role <= RoleSensor6; ++role) {
                                 const SensorParam* s = FindByRole(p.ProgVar, role);
                                 if (s && (s->Flag & SensorUpdated)) fresh[size_t(role)] = Clock::now();
                             }
                         });
        };
        // Readings flowing, the sensors window open (it is where a search is asked for).
        const auto warm = Clock::now() + std::chrono::seconds(4);
        while (Clock::now() < warm) {
            deliver();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        SetSensorsWindowOpen(p, ex, true);
        const auto t0 = Clock::now();
        const double cpu0 = ProcessCpuSeconds();
        if (pick) ChoosePort(p, ex, 1);  // the operator's order: the port, then the search
        RequestSearch(p, ex);
        double maxGap = 0;
        while (!searchDone && Clock::now() - t0 < std::chrono::seconds(400)) {
            deliver();
            for (int role = RoleSafety1; role <= std::min(devices, 6); ++role)
                maxGap = std::max(maxGap, Seconds(Clock::now() - std::max(fresh[size_t(role)], t0)));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const double searchS = Seconds(Clock::now() - t0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        deliver();  // the result follows its count message
        state.counters["search_s"] = searchS;
        state.counters["cpu_pct"] = 100.0 * (ProcessCpuSeconds() - cpu0) / searchS;
        state.counters["max_gap_s"] = maxGap;
        state.counters["found"] = double(p.ProgVar.Sensors.Sensor.size());
    }
}

BENCHMARK(BM_SearchOnASlowAdapter)
    ->ArgNames({"devices", "latency_ms", "pick", "known"})
    ->ArgsProduct({{6, 20}, {16, 1}, {0}, {6}})
    ->Args({20, 16, 1, 6})
    ->Args({60, 16, 1, 6})
    ->Args({60, 16, 0, 6})
    ->Args({60, 16, 0, 60})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
