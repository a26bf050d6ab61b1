// Message list benchmark.
//  BM_LogMessage/<lines>: one LogMessage through the real main window (shown, auto-scroll on,
//    the event loop run after each message so that the list is painted) once the list holds
//    <lines> lines (100, 10 000, 100 000, 1 000 000); each run adds 500 more. No log file:
//    the list alone is measured. Counters: bytes_per_line = the process's resident memory
//    taken by the lines filled in before the run, per line; text_bytes_per_line = their
//    mean UTF-8 length, so that the rest is the list's own overhead.
//  BM_LogMessageUnpainted/<lines>: the same without running the event loop: appending and
//    scrolling alone, with the painting left out.
// Run: bench_loglist [--benchmark_filter=...]  (QT_QPA_PLATFORM=offscreen without a display)
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include <malloc.h>

#include <QApplication>

#include "core/Plant.h"
#include "log/Log.h"
#include "ui/MainWindow.h"

namespace {

long ProcStatusKb(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    return -1;
}

// Lines of the kinds a plant writes, of different lengths.
std::string Line(long i) {
    static const char* const kTexts[] = {
        "Режим работы колонки 1 (Ректификация) изменен на Стабилизация колонны",
        "Клапан 'Спирт' открыт",
        "Датчик 28-0000062A3F1C не отвечает",
        "График успешно сохранен в файле 3.png",
        "Сохранение настроек",
    };
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "[%02ld:%02ld:%02ld]  ", (i / 3600) % 24, (i / 60) % 60, i % 60);
    return stamp + std::string(kTexts[i % 5]);
}

void Run(benchmark::State& state, bool paint) {
    const long lines = state.range(0);
    Plant p;
    auto w = std::make_unique<MainWindow>(p);
    p.display = w.get();
    p.Settings.AutoScroll = 1;
    w->show();
    QApplication::processEvents();

    malloc_trim(0);  // what earlier runs freed goes back, so that the lines' growth shows
    const long before = ProcStatusKb("VmRSS:");
    double text = 0;
    for (long i = 0; i < lines; ++i) {
        const std::string l = Line(i);
        text += static_cast<double>(l.size());
        w->AppendLogLine(l, static_cast<uint8_t>(i % 3));
        // As in the program, the event loop runs between bursts (the scroll bar's range
        // changes queue a notice each until it does).
        if (i % 1000 == 999) QApplication::processEvents();
    }
    w->ScrollLogToEnd();
    QApplication::processEvents();
    const long after = ProcStatusKb("VmRSS:");

    long i = lines;
    for (auto _ : state) {
        LogMessage(p, Line(i++).substr(12), static_cast<int>(i % 3));
        if (paint) QApplication::processEvents();
    }
    state.counters["bytes_per_line"] = lines ? (after - before) * 1024.0 / static_cast<double>(lines) : 0;
    state.counters["text_bytes_per_line"] = lines ? text / static_cast<double>(lines) : 0;
    p.display = nullptr;
}

void BM_LogMessage(benchmark::State& state) { Run(state, true); }
// Fonts, glyph caches and the style are set up on first use: not part of any figure.
void BM_WarmUp(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_WarmUp)->Arg(100)->Iterations(500)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_LogMessageUnpainted(benchmark::State& state) { Run(state, false); }
BENCHMARK(BM_LogMessage)->Arg(100)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(500)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LogMessageUnpainted)->Arg(100)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(500)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
