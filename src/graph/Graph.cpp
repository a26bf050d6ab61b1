// History, sampler and the live graph.
#include "graph/Graph.h"

#include <algorithm>
#include <cmath>
#include <chrono>

#include "core/Plant.h"
#include "graph/GraphExport.h"

namespace {

// 96 dpi, so that "8 points" is the same number of pixels on every machine and thread.
constexpr int kDotsPerMeter = 3780;

void ResetScroll(GraphModule& g) {
    if (!g.ScrollBar) return;
    g.ScrollBar->SetScrollRange(0, 0, g.State.PageLen);
    g.ScrollBar->SetScrollPosition(0);
}

// The scroll bar's range to what the history holds; auto-scroll shows its newest end.
void FitScrollToHistory(GraphModule& g) {
    const int32_t n = static_cast<int32_t>(g.History.size());
    if (g.ScrollBar) g.ScrollBar->SetScrollRange(0, n - 1, g.State.PageLen);
    if (g.State.Style.AutoScroll) {
        g.State.ScrollPos = n - g.State.PageLen < 0 ? 0 : n - g.State.PageLen;
        if (g.ScrollBar) g.ScrollBar->SetScrollPosition(g.State.ScrollPos);
    }
}

int32_t NowSeconds(const GraphModule& g) {
    if (g.clock) return GraphTime(g.clock->Now());
    return GraphTime(SystemClock().Now());
}

}  // namespace

GraphModule::~GraphModule() { GraphShutdown(*this); }

int32_t GraphTime(const LocalTime& t) {
    using namespace std::chrono;
    const sys_days d{year{t.Year} / month{static_cast<unsigned>(t.Month)} / day{static_cast<unsigned>(t.Day)}};
    const int64_t s = static_cast<int64_t>(d.time_since_epoch().count()) * 86400 + t.Hour * 3600 +
                      t.Minute * 60 + t.Second;
    return static_cast<int32_t>(s);
}

LocalTime GraphLocalTime(int32_t t) {
    using namespace std::chrono;
    int64_t days = t / 86400, rem = t % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    const year_month_day ymd{sys_days{std::chrono::days{days}}};
    return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
            static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(rem / 3600),
            static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60)};
}

GraphStyle GraphStyleFromSettings(const SettingsRec& s) {
    GraphStyle st;
    st.Color = s.Color;
    st.NewDay = s.NewDay;
    st.AutoScroll = s.GraphAutoScroll;
    return st;
}

bool GraphInit(GraphModule& g, const GraphParams& params) {
    g.ExportRunning = false;
    if (params.CanvasWidth <= 0 || params.CanvasHeight <= 0 || !params.ScrollBar) return false;
    g.Log = params.Log;
    g.ScrollBar = params.ScrollBar;
    g.CanvasChanged = params.CanvasChanged;
    g.clock = params.clock;
    g.ProgramDir = params.ProgramDir;
    g.FontName = params.FontName;
    g.FontSize = params.FontSize;
    g.ExportHeight = params.ExportHeight > 0 ? params.ExportHeight : params.CanvasHeight;
    g.Font = QFont(QString::fromStdString(params.FontName), params.FontSize);

    g.Canvas = QImage(params.CanvasWidth, params.CanvasHeight, QImage::Format_RGB32);
    if (g.Canvas.isNull()) return false;
    g.Canvas.setDotsPerMeterX(kDotsPerMeter);
    g.Canvas.setDotsPerMeterY(kDotsPerMeter);
    g.Canvas.fill(GraphColor(g.State.Style.Color[0]));

    GraphRect r;
    GraphPlotArea(g.Canvas.width(), g.Canvas.height(), r);
    r.top += 1;
    r.right -= 2;
    r.bottom -= 2;
    const int32_t w = r.right - r.left;
    // A canvas too small for a single point has nothing to draw on.
    if (w < 1 || r.bottom - r.top < 1) {
        g.Canvas = QImage();
        return false;
    }
    g.State.PageLen = (w + kGraphPointStep - 1) / kGraphPointStep;
    g.State.TermoMin = 100;
    g.State.TermoMax = 1000;
    ResetScroll(g);
    return true;
}

void GraphSetStyle(GraphModule& g, const GraphStyle& style) {
    if (g.ExportRunning) return;
    g.State.Style = style;
}

void GraphAddPoint(GraphModule& g, const std::array<int16_t, kGraphRoles>& values, int32_t t) {
    if (g.ExportRunning) return;

    const LocalTime lt = GraphLocalTime(t);
    if (lt.Day != g.LastDay) {
        g.LastDay = static_cast<uint8_t>(lt.Day);
        ResetScroll(g);
        g.State.ScrollPos = 0;
        if (g.State.Style.NewDay && g.History.size() >= kGraphExportMinRecords) {
            // The history now belongs to the export, which may even have finished by the
            // time the flag would be read again: this sample is dropped either way.
            if (GraphStartExport(g)) return;
            g.History.clear();
            if (g.Log) g.Log("Не удалось создать параллельный поток для сохранения графика", 2);
        } else {
            g.History.clear();
        }
    }

    g.History.push_back({values, t});
    // Trim before the scroll bar is set, so that its range matches what is kept.
    while (g.History.size() > kGraphMaxRecords) g.History.pop_front();

    FitScrollToHistory(g);
}

void GraphRedraw(GraphModule& g) {
    if (g.ExportRunning) return;
    if (g.Canvas.isNull()) return;
    if (!GraphPaint(g.Canvas, g.Font, g.State, g.History, NowSeconds(g), true)) return;
    if (g.CanvasChanged) g.CanvasChanged();
}

void GraphOnScroll(GraphModule& g) {
    if (g.ExportRunning) return;
    if (g.ScrollBar) g.State.ScrollPos = g.ScrollBar->ScrollPosition();
    GraphRedraw(g);
}

void GraphSampleTimer(GraphModule& g, const Plant& p) {
    const int32_t t = GraphTime(p.Time().Now());
    if (g.SampleBusy || t == g.LastSampleSec) return;
    g.SampleBusy = true;
    g.LastSampleSec = t;
    // The first seconds after start are skipped: the sensors have not been read yet.
    if (g.StartCount < 4) ++g.StartCount;
    else GraphSample(g, p, t);
    g.SampleBusy = false;
}

void GraphSample(GraphModule& g, const Plant& p, int32_t t) {
    std::array<int16_t, kGraphRoles> values;
    for (int role = 1; role <= kGraphRoles; ++role) {
        int16_t v = kNoTermo;
        if (p.ProgVar.Sensors.PortID != 0) {
            const SensorParam* s = FindByRole(p.ProgVar, role);
            if (s && !(s->Flag & (SensorPollFail | SensorError))) v = s->Termo;
        }
        values[role - 1] = v;
    }
    GraphAddPoint(g, values, t);
    GraphRedraw(g);
}

void GraphRefill(GraphModule& g, std::vector<GraphRecord> records, int32_t now) {
    if (g.ExportRunning) return;
    std::stable_sort(records.begin(), records.end(),
                     [](const GraphRecord& a, const GraphRecord& b) { return a.Date < b.Date; });
    std::array<int16_t, kGraphRoles> none;
    none.fill(kNoTermo);
    GraphHistory h;
    size_t next = 0;
    const GraphRecord* prev = nullptr;
    for (int32_t t = records.empty() ? now : records.front().Date; t < now; ++t) {
        while (next < records.size() && records[next].Date <= t) prev = &records[next++];
        if (!prev || t - prev->Date > kGraphRefillHoldSeconds) {
            h.push_back({none, t});
            continue;
        }
        // Between two lines of one run the curve goes straight from one to the next, as the live
        // curve would have; a value next to an error or a silence is held instead.
        std::array<int16_t, kGraphRoles> v = prev->Termo;
        const GraphRecord* after = next < records.size() ? &records[next] : nullptr;
        if (after && after->Date - prev->Date <= kGraphRefillHoldSeconds && t > prev->Date) {
            const double f = double(t - prev->Date) / double(after->Date - prev->Date);
            for (int r = 0; r < kGraphRoles; ++r)
                if (v[r] != kNoTermo && after->Termo[r] != kNoTermo)
                    v[r] = static_cast<int16_t>(std::lround(v[r] + f * (after->Termo[r] - v[r])));
        }
        h.push_back({v, t});
    }
    while (h.size() > kGraphMaxRecords) h.pop_front();
    if (h.empty()) return;
    g.History = std::move(h);
    g.LastDay = static_cast<uint8_t>(GraphLocalTime(g.History.back().Date).Day);
    FitScrollToHistory(g);
}
