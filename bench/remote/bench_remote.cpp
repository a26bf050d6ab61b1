// Main-thread cost of remote monitoring per control tick: building the state, finding what
// changed and handing it over, plus two message-log events, with the broker up and with it
// down (no broker listening: the link keeps trying in its own thread).
#include <benchmark/benchmark.h>

#include <thread>

#include "MqttTestKit.h"
#include "control/logic.h"
#include "RoleSensors.h"
#include "core/Plant.h"
#include "remote/Remote.h"

namespace {

using namespace mqtt_test;

void BM_TickCost(benchmark::State& state) {
    const bool brokerUp = state.range(0) != 0;
    TempDir dir;
    std::unique_ptr<Broker> broker = std::make_unique<Broker>(dir);
    const int port = broker->Port();
    if (!brokerUp) broker->Stop();

    Plant p;
    AddCurrentRoleSensors(p);
    MqttSettingsRec m;
    m.Enabled = 1;
    m.Host = "127.0.0.1";
    m.Port = port;
    m.Prefix = "bench/still";
    RemoteConfig cfg;
    std::string warning;
    if (!ResolveRemoteConfig(m, dir.path(), "pc", cfg, warning)) {
        state.SkipWithError(warning.c_str());
        return;
    }
    RemoteMonitor monitor(std::move(cfg), {});
    std::string why;
    if (!monitor.StartLink(why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    if (brokerUp) {
        for (int i = 0; i < 100 && !monitor.Stats().Connected; ++i) std::this_thread::sleep_for(20ms);
    }
    const LocalTime at{2026, 12, 21, 14, 3, 7};
    int16_t t = 200;
    for (auto _ : state) {
        // Every point moves by a tenth: the most that changes in a tick.
        for (SensorParam& s : p.ProgVar.Sensors.Sensor) s.Termo = ++t;
        TakeProgramState(p);
        monitor.Tick(p.State);
        monitor.OnLogLine("Режим работы колонки 1 (Ректификация) изменен на 'Стабилизация'", LogInfo, at);
        monitor.OnLogLine("Обнаружена ошибка датчика 6!", LogWarn, at);
        // A tick is about a second apart; the link has that long to send, here a little.
        state.PauseTiming();
        std::this_thread::sleep_for(2ms);
        state.ResumeTiming();
    }
    state.counters["connected"] = monitor.Stats().Connected ? 1 : 0;
    state.counters["published"] = static_cast<double>(monitor.Stats().Published);
    monitor.Stop();
}
BENCHMARK(BM_TickCost)->ArgName("broker_up")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
