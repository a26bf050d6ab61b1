// Graph benchmarks.
//  BM_GraphRedraw/<records>: one live redraw of the 488 x 570 canvas; the cost must not grow
//    with the history (100 vs 200000 records).
//  BM_ExportDay/<saver>: a full day (86400 records, 15 pages of up to 30000 x 570) exported,
//    with the module's writer (0: the palette page writer), and, as anchors, QImage::save at
//    its default (1: libpng's own filter choice at zlib level 6) and at quality 85 (2: zlib
//    level 1, Qt's fastest), and the 24-bit writer GraphWritePng (3). Counters: bytes = the
//    day's files; cpu_ms = the process's processor time over the export; peak_MB = the
//    process's peak resident memory during the export above what it held before; max_tick_ms =
//    the longest interval of a 94 ms tick kept on the main thread meanwhile; image_MB =
//    one 30000 x 570 24-bit page; peak_per_image = their ratio. A summary after the table
//    puts the writer beside the anchors (speed-up in time and in processor time, size ratio).
//    Run it pinned (taskset -c 0,1) for a two-core plant computer: the writer then compresses
//    on one thread, one processor being left to the main thread.
// Run: bench_graph [--benchmark_filter=...]  (QT_QPA_PLATFORM=offscreen without a display)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <QGuiApplication>

#include "graph/Graph.h"
#include "graph/GraphExport.h"
#include "graph/PngWriter.h"
#include "support/FixedClock.h"

namespace {

class NullScrollBar : public GraphScrollBar {
public:
    void SetScrollRange(int32_t, int32_t, int32_t) override {}
    void SetScrollPosition(int32_t p) override { pos_ = p; }
    int32_t ScrollPosition() const override { return pos_; }

private:
    int32_t pos_ = 0;
};

const LocalTime kDayStart{2026, 12, 21, 0, 0, 0};

GraphPoint Sample(int i, int32_t t) {
    GraphPoint p;
    for (int k = 0; k < kGraphRoles; ++k)
        p.Termo[k] = static_cast<int16_t>(550 + 100 * k + 300 * std::sin(i / (40.0 + 13 * k)));
    if (i % 97 == 0) p.Termo[2] = kNoTermo;
    p.Date = t;
    return p;
}

void Fill(GraphModule& g, int n) {
    g.History.clear();
    const int32_t t0 = GraphTime(kDayStart);
    for (int i = 0; i < n; ++i) g.History.push_back(Sample(i, t0 + i));
}

bool Init(GraphModule& g, NullScrollBar& bar, const Clock* clock, const std::filesystem::path& dir) {
    GraphParams p;
    p.CanvasWidth = 488;
    p.CanvasHeight = 570;
    p.ScrollBar = &bar;
    p.clock = clock;
    p.ProgramDir = dir;
    return GraphInit(g, p);
}

long ProcStatusKb(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    return -1;
}

// Processor time of the whole process, all threads.
double CpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The main thread's 94 ms output tick while the export runs, as a thread that sleeps to each
// next deadline: the longest time between two ticks.
double TickWhileExporting(GraphModule& g) {
    using clock = std::chrono::steady_clock;
    constexpr auto kTick = std::chrono::milliseconds(94);
    auto last = clock::now();
    auto next = last + kTick;
    double longest = 0;
    while (g.ExportRunning.load()) {
        std::this_thread::sleep_until(next);
        const auto now = clock::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        next = std::max(next + kTick, now + std::chrono::milliseconds(1));
    }
    return longest;
}

// Resets the kernel's peak-RSS mark (VmHWM) to the current RSS.
void ResetPeak() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

void BM_GraphRedraw(benchmark::State& state) {
    NullScrollBar bar;
    GraphModule g;
    FixedClock clock(kDayStart);
    if (!Init(g, bar, &clock, {})) {
        state.SkipWithError("GraphInit failed");
        return;
    }
    const int n = static_cast<int>(state.range(0));
    Fill(g, n);
    // Auto-scroll position: the newest page.
    g.State.ScrollPos = n > g.State.PageLen ? n - g.State.PageLen : 0;
    for (auto _ : state) {
        GraphRedraw(g);
        benchmark::DoNotOptimize(g.Canvas.constBits());
    }
}
BENCHMARK(BM_GraphRedraw)->Arg(100)->Arg(200000)->Unit(benchmark::kMicrosecond);

struct ExportFigures {
    double ms = 0;
    double cpuMs = 0;  // processor time of the whole process meanwhile
    uintmax_t bytes = 0;
};
std::map<int, ExportFigures> g_export;  // by saver
const char* const kSaverNames[] = {"export", "QImage::save default", "QImage::save q85", "24-bit writer"};

void BM_ExportDay(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bench_graph_" + std::to_string(::getpid()));
    NullScrollBar bar;
    GraphModule g;
    FixedClock clock({2026, 12, 22, 0, 0, 1});
    if (!Init(g, bar, &clock, dir)) {
        state.SkipWithError("GraphInit failed");
        return;
    }
    GraphImageSaver saver;
    if (which == 3) {
        saver = [](const QImage& img, const std::filesystem::path& f, const std::atomic<bool>& abort) {
            return GraphWritePng(img, f, &abort);
        };
    } else if (which > 0) {
        const int quality = which == 1 ? -1 : 85;
        saver = [quality](const QImage& img, const std::filesystem::path& f, const std::atomic<bool>&) {
            return img.save(QString::fromStdString(f.string()), "PNG", quality);
        };
    }
    double peakMb = 0;
    int images = 0;
    uintmax_t bytes = 0;
    double totalMs = 0, cpuMs = 0, maxTickMs = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(dir);
        Fill(g, 86400);
        ResetPeak();
        const long before = ProcStatusKb("VmRSS:");
        const double cpu0 = CpuMs();
        const auto t0 = std::chrono::steady_clock::now();
        state.ResumeTiming();

        if (!GraphStartExport(g, saver)) {
            state.SkipWithError("export did not start");
            break;
        }
        maxTickMs = std::max(maxTickMs, TickWhileExporting(g));
        GraphJoinExport(g);

        state.PauseTiming();
        totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        cpuMs += CpuMs() - cpu0;
        ++runs;
        peakMb = std::max(peakMb, (ProcStatusKb("VmHWM:") - before) / 1024.0);
        images = 0;
        bytes = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
            if (e.path().extension() == ".png") {
                ++images;
                bytes += e.file_size();
            }
        state.ResumeTiming();
    }
    std::filesystem::remove_all(dir);
    const double imageMb = 30000.0 * 570 * 3 / (1024.0 * 1024.0);
    if (runs > 0) g_export[which] = {totalMs / runs, cpuMs / runs, bytes};
    state.counters["cpu_ms"] = runs > 0 ? cpuMs / runs : 0;
    state.counters["max_tick_ms"] = maxTickMs;
    state.counters["images"] = images;
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["peak_MB"] = peakMb;
    state.counters["image_MB"] = imageMb;
    state.counters["peak_per_image"] = peakMb / imageMb;
    state.SetLabel(kSaverNames[which]);
}
BENCHMARK(BM_ExportDay)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The export beside the anchors that ran.
void PrintExportSummary() {
    const auto own = g_export.find(0);
    if (own == g_export.end()) return;
    std::printf("\nDay export (86400 records): %.0f ms (%.0f ms processor), %ju bytes, %d threads on %d usable processors\n",
                own->second.ms, own->second.cpuMs, own->second.bytes, GraphPngThreads(), GraphUsableProcessors());
    for (const auto& [which, f] : g_export) {
        if (which == 0) continue;
        std::printf("  %-22s %8.0f ms (%6.0f ms processor) %10ju bytes   export is %.2f x faster (%.2f x in processor time), %.3f x the size\n",
                    kSaverNames[which], f.ms, f.cpuMs, f.bytes, f.ms / own->second.ms, f.cpuMs / own->second.cpuMs,
                    static_cast<double>(own->second.bytes) / f.bytes);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintExportSummary();
    return 0;
}
