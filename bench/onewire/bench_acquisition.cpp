// One full acquisition of n sensors (reset + MATCH ROM + CONVERT T, then reset + MATCH ROM +
// READ SCRATCHPAD, per sensor) over a real pseudo-terminal whose far side echoes at the real
// character rate, against the wire-time limit of the characters sent.
//
// Counters: wire_ms = the time the characters need on the wire (10 bits each at their speed),
// ratio = measured time / wire_ms, trips = writes to the port per acquisition.
#include <benchmark/benchmark.h>

#include <chrono>

#include "OwSim.h"
#include "PtyServer.h"
#include "onewire/OWire_Module.h"

namespace {

struct Count {
    uint64_t reset = 0, slot = 0, writes = 0;
};
Count g_count;

// Counts the characters the link sends, by line speed.
class CountingPort final : public ForwardingSerialPort {
public:
    explicit CountingPort(std::unique_ptr<SerialPort> p) : ForwardingSerialPort(std::move(p)) {}
    int Write(const uint8_t* d, int n) override {
        ++g_count.writes;
        (baud_ == OW_BAUD_RESET ? g_count.reset : g_count.slot) += uint64_t(n);
        return ForwardingSerialPort::Write(d, n);
    }
    bool SetLineSettings(const LineSettings& i) override {
        const bool ok = ForwardingSerialPort::SetLineSettings(i);
        if (ok) baud_ = i.Baud;
        return ok;
    }

private:
    uint32_t baud_ = OW_BAUD_SLOT;
};

void BM_Acquisition(benchmark::State& state) {
    const int n = int(state.range(0));
    const bool sleep = state.range(1) != 0;
    auto bus = std::make_shared<owsim::Bus>();
    for (int i = 0; i < n; ++i) bus->SetTemperature(bus->AddDevice(owsim::Model::DS18B20), 20.0 + i);
    owsim::PtyServer server(bus, /*realTiming=*/true);
    std::string err;
    if (!server.Start(err)) {
        state.SkipWithError(err.c_str());
        return;
    }
    OWireLink link([](const std::string& name, const SerialSettings& s) -> std::unique_ptr<SerialPort> {
        auto p = SerialOpen(name, s, {});
        return p ? std::make_unique<CountingPort>(std::move(p)) : nullptr;
    });
    OW_SetFlags(link, sleep ? unsigned(OW_FLAG_SLEEP) : 0u);
    if (OW_Open(link, server.SlavePath(), OW_BUS_SLOT) == 0) {
        state.SkipWithError("cannot open the terminal");
        return;
    }
    std::vector<OW_SN> roms;
    for (int i = 0; i < n; ++i) roms.push_back(bus->Rom(i));

    g_count = {};
    int failures = 0;
    double measuredMs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (const OW_SN& r : roms) failures += !StartConversion(link, r, OW_BUS_SLOT);
        for (const OW_SN& r : roms) failures += ReadSensor(link, r, OW_BUS_SLOT).Outcome == ReadOutcome::Failure;
        measuredMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    const double it = double(state.iterations());
    const double wireMs = (double(g_count.reset) * 10.0 / OW_BAUD_RESET + double(g_count.slot) * 10.0 / OW_BAUD_SLOT) * 1000.0 / it;
    state.counters["wire_ms"] = wireMs;
    state.counters["ratio"] = measuredMs / it / wireMs;
    state.counters["trips"] = double(g_count.writes) / it;
    state.counters["failures"] = failures;
    OW_Close(link, OW_BUS_SLOT);
}

BENCHMARK(BM_Acquisition)
    ->ArgNames({"sensors", "sleep"})
    ->ArgsProduct({{1, 6, 20}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
