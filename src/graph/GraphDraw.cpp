// The drawing routines, shared by the live graph and the export. Boxes and lines are given as
// x, y, width, height and cover exactly those pixels; text is placed by its top-left corner.
#include <cmath>

#include <QPen>
#include <QString>

#include "graph/Graph.h"

namespace {

// A width or height of zero or less paints nothing, so callers can pass computed sizes unchecked.
void Box(QPainter& p, int x, int y, int w, int h, const QColor& c) {
    if (w > 0 && h > 0) p.fillRect(x, y, w, h, c);
}

void OutlinedBox(QPainter& p, int x, int y, int w, int h, const QColor& c) {
    if (w <= 0 || h <= 0) return;
    Box(p, x, y, w, 1, c);
    Box(p, x, y + h - 1, w, 1, c);
    Box(p, x, y, 1, h, c);
    Box(p, x + w - 1, y, 1, h, c);
}

// Pen width 0 is Qt's cosmetic pen: one pixel wide whatever the painter's scale.
void LineXY(QPainter& p, int x1, int y1, int x2, int y2, const QColor& c) {
    p.setPen(QPen(c, 0));
    p.drawLine(x1, y1, x2, y2);
}

void Plot(QPainter& p, int x, int y, const QColor& c) {
    p.fillRect(x, y, 1, 1, c);
}

// drawText places text by its baseline, so the ascent is added to turn the top edge y into one.
void Text(GraphDraw& d, int x, int y, const QString& text, const QColor& c) {
    d.P.setPen(c);
    d.P.drawText(x, y + d.FM.ascent(), text);
}

QString TimeText(int32_t t, const char* format) {
    return QString::fromStdString(FormatDateTime(format, GraphLocalTime(t)));
}

int SecondOf(int32_t t) {
    // The remainder keeps the sign of t: -1 gives -1 here and becomes 59, so times before 1970
    // still fall on the right second.
    int s = t % 60;
    return s < 0 ? s + 60 : s;
}

// Clamps i to the nearest record, because a page may begin before the history does. The history
// must not be empty: no index would be valid then.
const GraphPoint& Record(const GraphHistory& h, int64_t i) {
    if (i < 0) i = 0;
    if (i >= static_cast<int64_t>(h.size())) i = static_cast<int64_t>(h.size()) - 1;
    return h[static_cast<size_t>(i)];
}

}  // namespace

// Red sits in the lowest byte: 0x00112233 gives red 0x33, green 0x22, blue 0x11.
QColor GraphColor(int32_t bgr) {
    uint32_t v = static_cast<uint32_t>(bgr);
    return QColor(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF));
}

bool GraphPlotArea(int32_t w, int32_t h, GraphRect& rect) {
    if (w <= 0 || h <= 0) return false;
    // The margins hold the scale labels at the sides, the two legend rows above and the time
    // labels below. A 488 x 570 canvas gives 27, 44, 464, 550. A very small image gives an
    // inverted rectangle, which DrawCurves has to catch.
    rect = {27, 44, w - 24, h - 20};
    return true;
}

void DrawLegend(GraphDraw& d, int32_t a, bool exportFlag) {
    const auto& c = d.S.Style.Color;
    const int th = d.TextHeight();
    struct Item {
        const char* name;
        int color;
    };

    // Lays a row out from right to left, so items are listed in reverse of how they read. The
    // first name ends at a; each further one ends 30 pixels before the name to its right, which
    // leaves 10 pixels clear of that name's colour sample.
    auto row = [&](std::initializer_list<Item> items, int y, int sampleY) {
        int left = a;
        bool first = true;
        for (const Item& it : items) {
            QString name = QString::fromUtf8(it.name);
            int w = d.TextWidth(name);
            left = first ? a - w : left - w - 30;
            first = false;
            QColor col = GraphColor(c[it.color]);
            Box(d.P, left - 20, sampleY, 16, 2, col);
            Text(d, left, y, name, col);
        }
    };
    row({{"д 2 (ав. Конденсатор)", 4}, {"д 1 (ав. ТСА)", 3}}, 4, th / 2 + 4);
    const int y2 = th + 10;
    row({{"д6", 8}, {"д 5 (Брага)", 7}, {"д 4 (Куб)", 6}, {"д 3 (Колонна)", 5}}, y2, y2 + th / 2);

    if (exportFlag && d.History.size() > 2) {
        const char* fmt = "%dd/%mm/%yyyy  %hh:%ii:%ss";
        QColor tc = GraphColor(c[2]);
        Text(d, 4, 4, TimeText(Record(d.History, d.S.ScrollPos).Date, fmt), tc);
        // On the oldest export page ScrollPos can be negative: with 100 records, PageLen 110 and
        // ScrollPos -10, the first stamp is clamped to record 0 and the last is record 99.
        int64_t lastIdx = static_cast<int64_t>(d.S.PageLen) + d.S.ScrollPos;
        lastIdx = lastIdx > 0 ? lastIdx - 1 : 0;
        Text(d, 4, th + 8, TimeText(Record(d.History, lastIdx).Date, fmt), tc);
    }
}

void DrawScale(GraphDraw& d, const GraphRect& r) {
    const auto& c = d.S.Style.Color;
    const QColor frame = GraphColor(c[1]);
    const QColor text = GraphColor(c[2]);
    OutlinedBox(d.P, r.left - 1, r.top - 1, r.right - r.left + 2, r.bottom - r.top + 2, frame);
    OutlinedBox(d.P, r.left, r.top, r.right - r.left, r.bottom - r.top, frame);

    const int th = d.TextHeight();
    const float step = static_cast<float>(r.bottom - r.top) / 18.0f;
    float y = static_cast<float>(r.top);
    // The labels are fixed at 100 down to 10 degrees and fit the curves only while TermoMin and
    // TermoMax are 100 and 1000 tenths, as GraphInit sets them. The 19 labels span 18 steps; y
    // stays fractional and is rounded only for drawing, so rounding errors do not add up.
    for (int v = 100; v >= 10; v -= 5) {
        if (v > 10) Box(d.P, r.left, static_cast<int>(std::lround(y)), r.right - r.left, 1, frame);
        QString label = QString::number(v);
        int off = v == 100 ? 4 : v == 10 ? th - 4
                                         : th / 2;
        int w = d.TextWidth(label);
        int ty = static_cast<int>(std::lround(y - static_cast<float>(off)));
        Text(d, r.left - w - 4, ty, label, text);
        Text(d, r.right - w + 20, ty, label, text);
        y += step;
    }
}

std::array<int16_t, kGraphRoles> PointValues(const GraphPoint& rec, int16_t termoMin, int16_t termoMax) {
    std::array<int16_t, kGraphRoles> out{};
    for (int i = 0; i < kGraphRoles; ++i) {
        int v = rec.Termo[i];
        // Tested before clamping, so that a missing value (-2000) is not lifted to termoMin and
        // drawn as a real one. With limits 100 and 1000, 1100 becomes 1000 and 50 becomes 100.
        if (v < -550 || v > 1250) out[i] = kNoTermo;
        else out[i] = static_cast<int16_t>(v < termoMin ? termoMin : v > termoMax ? termoMax
                                                                                  : v);
    }
    return out;
}

void DrawTimeGrid(GraphDraw& d, int32_t t, int32_t x, int32_t limit, const GraphRect& r, bool align) {
    if (align) x = x + SecondOf(t) % 5 - 5;
    const QColor frame = GraphColor(d.S.Style.Color[1]);
    // 25 pixels are five seconds at kGraphPointStep. Lines at or beyond limit are skipped, but the
    // walk goes on to the left.
    for (; x > 2; x -= 25)
        if (x < limit) Box(d.P, x + r.left, r.top, 1, r.bottom - r.top + 2, frame);
}

void DrawCurves(GraphDraw& d, GraphRect r, bool live) {
    // The same shrinking as in GraphInit, which derives PageLen from the resulting width; change
    // both together.
    r.top += 1;
    r.right -= 2;
    r.bottom -= 2;
    const int W = r.right - r.left;
    const int H = r.bottom - r.top;
    const int R = d.S.TermoMax - d.S.TermoMin;
    const auto& c = d.S.Style.Color;
    const GraphHistory& hist = d.History;
    const int64_t n = static_cast<int64_t>(hist.size());

    if (n == 0 || W < 1 || H < 1) {
        if (n == 0) DrawTimeGrid(d, d.Now, W, W - 4, r, true);
        return;
    }
    // R divides below.
    if (R <= 0) return;

    const QColor frame = GraphColor(c[1]);
    const QColor text = GraphColor(c[2]);
    QColor roleColor[kGraphRoles];
    for (int i = 0; i < kGraphRoles; ++i) roleColor[i] = GraphColor(c[3 + i]);

    int32_t x = W;
    // Index of the newest visible record, drawn at the right edge; the loop walks back from it.
    // With 200 records, PageLen 87 and ScrollPos 113 it is 199.
    int64_t last = n > d.S.PageLen ? static_cast<int64_t>(d.S.PageLen) + d.S.ScrollPos - 1 : n - 1;
    if (last >= n) last = n - 1;
    int32_t g = 0, gx = 0;
    if (last >= 0) {
        if (live) Text(d, 4, 4, TimeText(hist[static_cast<size_t>(last)].Date, "%hh:%ii:%ss"), text);

        bool hasPrev[kGraphRoles] = {};
        int prevX[kGraphRoles] = {}, prevY[kGraphRoles] = {};
        for (int64_t i = last;;) {
            if (x < -4) break;
            // A record up to 4 pixels past the left edge is drawn on the edge, so the curves reach
            // it; the next step gives -5 and ends the loop.
            if (x < 0) x = 0;
            const GraphPoint& rec = hist[static_cast<size_t>(i)];
            const auto values = PointValues(rec, d.S.TermoMin, d.S.TermoMax);
            const int32_t t = rec.Date;
            const int s = SecondOf(t);
            // gx tracks where the next grid line to the left belongs, for the part the history
            // does not fill. A newest record at second 13 puts it 15 pixels to the left, at second
            // 10.
            if (g == 0) {
                g = t + s % 5;
                gx = x - 5 * (s % 5);
            }
            if (s % 5 == 0 && x >= 2 && x < W) {
                Box(d.P, x + r.left, r.top, 1, H + 2, frame);
                if (s % 10 == 0) {
                    QString label = TimeText(t, s == 0 ? "%hh:%ii" : "%ss");
                    Text(d, x + r.left - d.TextWidth(label) / 2, r.bottom + 4, label, text);
                }
                g = t + 5;
                gx = x - 25;
            }
            for (int k = 0; k < kGraphRoles; ++k) {
                const int v = values[k];
                // A missing value lies below TermoMin and breaks the curve, so no line is drawn
                // across the gap.
                if (v < d.S.TermoMin || v > d.S.TermoMax) {
                    hasPrev[k] = false;
                    continue;
                }
                // Scaled with the division rounded up: TermoMax lands on r.top, TermoMin on
                // r.bottom. With H 503 and R 900, 550 gives 251.5, drawn 252 pixels below r.top.
                const int y = r.top + ((d.S.TermoMax - v) * H + R - 1) / R;
                if (y < r.top || y > r.bottom) continue;
                const int px = x + r.left;
                if (hasPrev[k]) LineXY(d.P, px, y, prevX[k], prevY[k], roleColor[k]);
                else Plot(d.P, px, y, roleColor[k]);
                hasPrev[k] = true;
                prevX[k] = px;
                prevY[k] = y;
            }
            if (i == 0) break;
            --i;
            x -= kGraphPointStep;
        }
    }
    // The history ended before the left edge: continue the grid from gx over the empty rest.
    if (x > 0 && n <= d.S.PageLen && g != 0) DrawTimeGrid(d, g, gx, W - 4, r, false);
}

bool GraphPaint(QImage& img, const QFont& font, const GraphState& s, const GraphHistory& h,
                int32_t now, bool live) {
    QPainter p;
    if (!p.begin(&img)) return false;
    // Must precede GraphDraw, whose constructor takes the metrics of the painter's current font.
    p.setFont(font);
    GraphDraw d(p, s, h, now);
    GraphRect rect;
    GraphPlotArea(img.width(), img.height(), rect);
    if (live) Box(p, 0, 0, img.width(), img.height(), GraphColor(s.Style.Color[0]));
    DrawLegend(d, rect.right, !live);
    DrawScale(d, rect);
    // Curves come last, so that they lie over the scale's lines.
    DrawCurves(d, rect, live);
    p.end();
    return true;
}
