// A graph module on a real off-screen canvas, with a fixed clock and a recording scroll bar.
#pragma once

#include <string>
#include <vector>

#include "core/Clock.h"
#include "graph/Graph.h"
#include "support/FixedClock.h"

// Behaves like a Windows scroll bar: the position is kept within minimum..top.
class FakeScrollBar : public GraphScrollBar {
public:
    int32_t minimum = -1, maximum = -1, page = -1, pos = -1;
    int sets = 0;
    void SetScrollRange(int32_t mn, int32_t mx, int32_t pg) override {
        minimum = mn;
        maximum = mx;
        page = pg;
        Clamp();
    }
    void SetScrollPosition(int32_t p) override {
        pos = p;
        ++sets;
        Clamp();
    }
    int32_t ScrollPosition() const override { return pos; }
    // The user drags the thumb.
    void Drag(int32_t p) {
        pos = p;
        Clamp();
    }

private:
    void Clamp() {
        int32_t top = GraphScrollTop(minimum, maximum, page);
        if (pos > top) pos = top;
        if (pos < minimum) pos = minimum;
    }
};

struct LogEntry {
    std::string text;
    int level;
    bool operator==(const LogEntry&) const = default;
};

// Distinct colours, so that every pixel tells what drew it.
inline GraphStyle TestStyle() {
    GraphStyle s;
    s.Color = {0xFFFFFF, 0x808080, 0x000000, 0x0000FF, 0x00FF00, 0xFF0000,
               0x00FFFF, 0xFF00FF, 0xFFFF00};
    s.NewDay = 0;
    s.AutoScroll = 1;
    return s;
}

#include <functional>

#include <QImage>

// A module initialised on the window's 488 x 570 canvas (plot rectangle 27, 44, 464, 550; the
// curves inside 27, 45, 462, 548; one page holds 87 records) standing at 21.12.2026 14:05:00.
struct CanvasRig {
    static constexpr int kW = 488, kH = 570;
    static constexpr int kCurveLeft = 27, kCurveTop = 45, kCurveRight = 462, kCurveBottom = 548;

    FixedClock clock{LocalTime{2026, 12, 21, 14, 5, 0}};
    FakeScrollBar bar;
    GraphModule g;
    int changed = 0;
    std::vector<LogEntry> logs;

    explicit CanvasRig(int w = kW, int h = kH, const std::function<void(const std::string&, int)>& onLog = {}) {
        GraphParams p;
        p.CanvasWidth = w;
        p.CanvasHeight = h;
        p.ScrollBar = &bar;
        p.clock = &clock;
        p.CanvasChanged = [this] { ++changed; };
        p.Log = [this, onLog](const std::string& t, int level) {
            if (onLog) onLog(t, level);
            else logs.push_back({t, level});
        };
        initOk = GraphInit(g, p);
        GraphSetStyle(g, TestStyle());
    }
    bool initOk = false;

    int32_t Now() const { return GraphTime(clock.Now()); }
    // One record with role 1 at v and the other roles empty.
    static std::array<int16_t, kGraphRoles> Role1(int16_t v) {
        return {v, kNoTermo, kNoTermo, kNoTermo, kNoTermo, kNoTermo};
    }
    QRgb Px(int x, int y) const { return g.Canvas.pixel(x, y) & 0xFFFFFF; }
    static QRgb Rgb(int32_t bgr) { return GraphColor(bgr).rgb() & 0xFFFFFF; }
    QRgb Colour(int i) const { return Rgb(g.State.Style.Color[i]); }
    // Screen row of a value on the curves.
    static int RowOf(int v) { return kCurveTop + ((1000 - v) * (kCurveBottom - kCurveTop) + 899) / 900; }
    // Rows of column x painted in colour c.
    std::vector<int> RowsIn(int x, QRgb c, int y0 = 0, int y1 = kH - 1) const {
        std::vector<int> rows;
        for (int y = y0; y <= y1; ++y)
            if (Px(x, y) == c) rows.push_back(y);
        return rows;
    }
};
