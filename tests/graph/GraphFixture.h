// A graph module on a real off-screen canvas, with a fixed clock and a recording scroll bar.
#pragma once

#include <string>
#include <vector>

#include "core/Clock.h"
#include "graph/Graph.h"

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
