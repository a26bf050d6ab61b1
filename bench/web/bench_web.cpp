// The phone page's cost to the main thread.
//
// BM_TickCost: one control tick's hand-over (the program state to the page's view, the graph's
// new second, a message-log line) with 0, 1 or 50 clients on the event stream; the program's own
// bounds apply, so of 50 clients 16 hold a stream and the others are turned away and come back.
// The history holds half a day.
//
// BM_OutputCadence: the 94 ms output timer of the main thread's event loop, with the control
// tick feeding the page every 998 ms, idle (the server on, no client) and under load (50
// event-stream clients and 200 requests a second): the intervals' median, p99 and maximum.
// WEB_BENCH_SECONDS sets each run's length (default 60).
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "LoadClients.h"
#include "app/WebLink.h"
#include "control/logic.h"
#include "RoleSensors.h"
#include "core/Plant.h"
#include "core/ProgramState.h"
#include "graph/Graph.h"
#include "log/Log.h"

namespace {

struct Bench {
    Plant p;
    GraphModule graph;
    std::unique_ptr<WebLink> link;
    int16_t t = 200;
    int32_t second = 0;

    Bench() {
        AddCurrentRoleSensors(p);
        // A day's history half gone, as in the afternoon.
        for (int32_t i = 0; i < 43200; ++i) graph.History.push_back({{200, 210, 220, 230, 240, 250}, i});
        second = 43200;
        WebConfig cfg;
        cfg.Port = 0;
        link = std::make_unique<WebLink>(p, graph, cfg);
        std::string why;
        if (!link->Server().Start(why)) link.reset();
    }
    void Tick() {
        // Every point moves by a tenth, the graph takes a second: the most that changes in a tick.
        for (SensorParam& s : p.ProgVar.Sensors.Sensor) s.Termo = ++t;
        graph.History.push_back({{t, t, t, t, t, t}, second++});
        TakeProgramState(p);
        link->Tick(p.State);
        link->Server().AddLogLine("Режим работы колонки 1 (Ректификация) изменен на 'Стабилизация'", LogInfo,
                                  LocalTime{2026, 12, 21, 14, 3, 7});
    }
};

void BM_TickCost(benchmark::State& state) {
    Bench b;
    if (!b.link) {
        state.SkipWithError("the server did not start");
        return;
    }
    webtest::Load load(b.link->Server().Port(), static_cast<int>(state.range(0)), 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Timed tick by tick with a pause between, so that the clients keep up as at one tick a
    // second and stay connected.
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        b.Tick();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    state.counters["streams"] = b.link->Server().Stats().Streams;
    load.Stop();
}
BENCHMARK(BM_TickCost)->Arg(0)->Arg(1)->Arg(50)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

double Percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

void BM_OutputCadence(benchmark::State& state) {
    const bool loaded = state.range(0) != 0;
    const char* env = std::getenv("WEB_BENCH_SECONDS");
    const int seconds = env ? std::max(1, std::atoi(env)) : 60;
    for (auto _ : state) {
        Bench b;
        if (!b.link) {
            state.SkipWithError("the server did not start");
            return;
        }
        std::unique_ptr<webtest::Load> load;
        if (loaded) load = std::make_unique<webtest::Load>(b.link->Server().Port(), 50, 200);
        std::vector<double> intervals;
        QElapsedTimer clock;
        QTimer output, control;
        output.setTimerType(Qt::PreciseTimer);
        control.setTimerType(Qt::PreciseTimer);
        qint64 last = -1;
        QObject::connect(&output, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            if (last >= 0) intervals.push_back(static_cast<double>(now - last) / 1e6);
            last = now;
        });
        QObject::connect(&control, &QTimer::timeout, [&] { b.Tick(); });
        clock.start();
        output.start(94);
        control.start(998);
        QTimer::singleShot(seconds * 1000, [] { QCoreApplication::quit(); });
        QCoreApplication::exec();
        output.stop();
        control.stop();
        state.SetIterationTime(static_cast<double>(seconds));
        state.counters["p50_ms"] = Percentile(intervals, 0.50);
        state.counters["p99_ms"] = Percentile(intervals, 0.99);
        state.counters["max_ms"] = intervals.empty() ? 0 : *std::max_element(intervals.begin(), intervals.end());
        state.counters["intervals"] = static_cast<double>(intervals.size());
        if (load) {
            state.counters["answered"] = static_cast<double>(load->Answered());
            state.counters["turned_away"] = static_cast<double>(load->TurnedAway());
            state.counters["failed"] = static_cast<double>(load->Failed());
            load->Stop();
        }
    }
}
BENCHMARK(BM_OutputCadence)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
