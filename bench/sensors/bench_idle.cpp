// What the acquisition costs when nothing else happens: six DS18B20 polled about once a second
// by the acquisition thread through the POSIX serial backend, the bus simulator in a process of
// its own on a pseudo-terminal that echoes at line speed (--realtime) or, with a latency
// argument, holds each echo that many milliseconds (a USB adapter's latency timer).
//
// Reports, over a measuring window after a few seconds of warm-up:
//   wakeups_s   context switches per second of every thread but this one (the acquisition
//               thread's, in effect: it is the only other thread)
//   cpu_pct     this process's processor time over the window, percent of one core
//   cycle_ms    mean time of one poll cycle of the six sensors (from one hand-over to the
//               next, less the 900 ms pause)
//   readings_s  fresh readings handed over per second
#include <benchmark/benchmark.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "BenchPlant.h"
#include "SimProcess.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSensors = 6;
constexpr auto kWarmUp = std::chrono::seconds(3);
constexpr auto kWindow = std::chrono::seconds(10);

long StatusField(const std::filesystem::path& file, const std::string& key) {
    std::ifstream f(file);
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return 0;
}

// Context switches, voluntary and not, of every thread of this process but the caller.
long OtherThreadsSwitches() {
    const std::string self = std::to_string(syscall(SYS_gettid));
    long sum = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        if (task.path().filename() == self) continue;
        sum += StatusField(task.path() / "status", "voluntary_ctxt_switches:");
        sum += StatusField(task.path() / "status", "nonvoluntary_ctxt_switches:");
    }
    return sum;
}

uint64_t Serial(int i) { return 0x200 + uint64_t(i); }

std::string Scenario(int latencyMs) {
    std::string s;
    for (int i = 0; i < kSensors; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "sensor s%d DS18B20 %012llX\n", i, static_cast<unsigned long long>(Serial(i)));
        s += line;
    }
    if (latencyMs > 0) s += "at 0 fault echo-delay " + std::to_string(latencyMs) + "\n";
    return s;
}

void BM_IdleSixSensors(benchmark::State& state) {
    const int latencyMs = int(state.range(0));
    for (auto _ : state) {
        TempDir dir;
        SimProcess sim(dir, Scenario(latencyMs), /*realtime=*/true);
        if (sim.Pty().empty()) {
            state.SkipWithError("simulator did not start");
            return;
        }
        BenchPlant bp;
        if (!bp.Start(dir.path(), kSensors, Serial)) {
            state.SkipWithError("thread");
            return;
        }
        Plant& p = bp.p;
        SensorExchange& ex = *bp.ex;
        long readings = 0, handOvers = 0;
        Clock::time_point firstHandOver{}, lastHandOver{};
        const auto deliver = [&] {
            bp.poster.Drain([](const std::string&, uint8_t) {},
                            [&] {
                                MergeSensorData(p, ex);
                                const auto now = Clock::now();
                                if (handOvers++ == 0) firstHandOver = now;
                                lastHandOver = now;
                                for (const SensorParam& s : p.ProgVar.Sensors.Sensor)
                                    readings += (s.Flag & SensorUpdated) != 0;
                            });
        };
        const auto warm = Clock::now() + kWarmUp;
        while (Clock::now() < warm) {
            deliver();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        readings = 0;
        handOvers = 0;
        const long sw0 = OtherThreadsSwitches();
        const double cpu0 = ProcessCpuSeconds();
        const auto t0 = Clock::now();
        while (Clock::now() - t0 < kWindow) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            deliver();
        }
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        state.counters["wakeups_s"] = double(OtherThreadsSwitches() - sw0) / secs;
        state.counters["cpu_pct"] = 100.0 * (ProcessCpuSeconds() - cpu0) / secs;
        state.counters["readings_s"] = double(readings) / secs;
        const double period =
            handOvers > 1 ? std::chrono::duration<double, std::milli>(lastHandOver - firstHandOver).count() / (handOvers - 1)
                          : 0;
        state.counters["cycle_ms"] = period > kPauseSteps * kPauseStepMs ? period - kPauseSteps * kPauseStepMs : 0;
    }
}

BENCHMARK(BM_IdleSixSensors)->ArgName("latency_ms")->Arg(0)->Arg(1)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
