// Graph benchmarks.
//  BM_GraphRedraw/<records>: one live redraw of the 488 x 570 canvas; the cost must not grow
//    with the history (100 vs 200000 records).
//  BM_ExportDay/<saver>: a full day (86400 records, 15 pages of up to 30000 x 570) exported,
//    with the module's libpng writer (0) and with QImage::save (1) as the anchor. Counters:
//    peak_MB = the process's peak resident memory during the export above what it held
//    before; image_MB = one 30000 x 570 24-bit page; peak_per_image = their ratio.
// Run: bench_graph [--benchmark_filter=...]  (QT_QPA_PLATFORM=offscreen without a display)
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <QGuiApplication>

#include "graph/Graph.h"
#include "graph/GraphExport.h"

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

void BM_ExportDay(benchmark::State& state) {
    const bool anchor = state.range(0) == 1;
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
    if (anchor)
        saver = [](const QImage& img, const std::filesystem::path& f, const std::atomic<bool>&) {
            return img.save(QString::fromStdString(f.string()), "PNG");
        };
    double peakMb = 0;
    int images = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(dir);
        Fill(g, 86400);
        ResetPeak();
        const long before = ProcStatusKb("VmRSS:");
        state.ResumeTiming();

        if (!GraphStartExport(g, saver)) {
            state.SkipWithError("export did not start");
            break;
        }
        GraphJoinExport(g);

        state.PauseTiming();
        peakMb = std::max(peakMb, (ProcStatusKb("VmHWM:") - before) / 1024.0);
        images = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
            images += e.path().extension() == ".png";
        state.ResumeTiming();
    }
    std::filesystem::remove_all(dir);
    const double imageMb = 30000.0 * 570 * 3 / (1024.0 * 1024.0);
    state.counters["images"] = images;
    state.counters["peak_MB"] = peakMb;
    state.counters["image_MB"] = imageMb;
    state.counters["peak_per_image"] = peakMb / imageMb;
    state.SetLabel(anchor ? "QImage::save" : "libpng");
}
BENCHMARK(BM_ExportDay)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
