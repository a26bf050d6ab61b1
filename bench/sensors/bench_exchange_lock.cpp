// How long the main thread waits on the exchange lock while the acquisition thread searches a
// bus of many devices behind a slow adapter (real time: every echo arrives late).
//
// The main side does what the window and the event handler do: it takes the lock about every
// millisecond (a request or a merge) and records how long each acquisition took, from before
// the search is asked for until its result has been merged.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "OwSim.h"
#include "core/EventPoster.h"
#include "core/Plant.h"
#include "onewire/OWire_Module.h"
#include "sensors/Acquisition.h"
#include "sensors/Sensor.h"
#include "support/QueuedPoster.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_ExchangeLockDuringSearch(benchmark::State& state) {
    const int devices = static_cast<int>(state.range(0));
    const uint32_t echoDelayMs = static_cast<uint32_t>(state.range(1));

    for (auto _ : state) {
        auto bus = std::make_shared<owsim::Bus>();
        Plant p;
        QueuedPoster poster;
        p.poster = &poster;
        p.Settings.NumPort = 1;
        const uint8_t roles[] = {RoleSafety1, RoleSafety2, RoleColumn, RoleStillPot, RoleMash, RoleSensor6};
        for (int i = 0; i < devices; ++i) {
            const int d = bus->AddDevice(owsim::Model::DS18B20);
            bus->SetTemperature(d, 20.0 + i);
            p.Settings.Sensors.push_back({bus->Id(d), i < 6 ? roles[i] : uint8_t{RoleNone}});
        }
        owsim::Faults f;
        f.EchoDelayMs = echoDelayMs;
        bus->SetFaults(f);
        owsim::PortOptions opt;
        opt.RealTime = true;

        BuildSensorTable(p);
        auto ex = std::make_shared<SensorExchange>();
        FillExchangeForStart(p, *ex);
        AcquisitionThread thread;
        thread.Start(ex, &poster, p.QuitRequested, {}, owsim::MakeOpener(bus, "COM1", opt));

        bool searchAsked = false, searchDone = false;
        size_t logs = 0;
        std::vector<double> waitsMs;
        const auto deadline = Clock::now() + std::chrono::minutes(10);
        while (!searchDone && Clock::now() < deadline) {
            const auto t0 = Clock::now();
            {
                std::lock_guard<std::mutex> lk(ex->Mutex);
                benchmark::DoNotOptimize(ex->Flags);
            }
            if (searchAsked) waitsMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            poster.Drain([&](const std::string&, uint8_t) { ++logs; },
                         [&] {
                             const auto m0 = Clock::now();
                             const bool merged = MergeSensorData(p, *ex);
                             if (searchAsked)
                                 waitsMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - m0).count());
                             if (merged || (searchAsked && logs > 0)) searchDone = true;
                         });
            // Ask once the first readings are in, as an operator would after opening the window.
            if (!searchAsked && p.ProgVar.Sensors.Sensor[0].UpdateCount > 0) {
                RequestSearch(p, *ex);
                searchAsked = true;
                logs = 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const auto s0 = Clock::now();
        p.QuitRequested = true;
        thread.Stop(std::chrono::milliseconds(1000));
        const double stopMs = std::chrono::duration<double, std::milli>(Clock::now() - s0).count();

        std::sort(waitsMs.begin(), waitsMs.end());
        state.counters["lock_samples"] = static_cast<double>(waitsMs.size());
        state.counters["max_wait_ms"] = waitsMs.empty() ? 0 : waitsMs.back();
        state.counters["p99_wait_ms"] = waitsMs.empty() ? 0 : waitsMs[waitsMs.size() * 99 / 100];
        state.counters["search_done"] = searchDone ? 1 : 0;
        state.counters["stop_ms"] = stopMs;
    }
}

BENCHMARK(BM_ExchangeLockDuringSearch)
    ->Args({20, 16})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
