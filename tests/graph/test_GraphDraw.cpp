// The live graph's pixels, on the window's canvas with a fixed style.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "GraphFixture.h"

namespace {

constexpr int kLeft = 27, kTop = 44, kRight = 464, kBottom = 550;  // plot rectangle

// x of the record k steps older than the newest.
int ColumnOf(int k) { return CanvasRig::kCurveRight - 5 * k; }

// Adds records oldest first, one second apart, ending at the clock's time.
void AddRole1(CanvasRig& r, const std::vector<int16_t>& values) {
    const int32_t end = r.Now();
    for (size_t i = 0; i < values.size(); ++i)
        GraphAddPoint(r.g, CanvasRig::Role1(values[i]), end - static_cast<int32_t>(values.size() - 1 - i));
}

bool AnyNot(const CanvasRig& r, QRgb bg, int x0, int x1, int y0, int y1) {
    for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y)
            if (r.Px(x, y) != bg) return true;
    return false;
}

// Horizontal extent of what is not background in a box, or {-1, -1}.
std::pair<int, int> InkSpan(const CanvasRig& r, int x0, int x1, int y0, int y1) {
    const QRgb bg = r.Colour(0);
    int lo = -1, hi = -1;
    for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y)
            if (r.Px(x, y) != bg) {
                if (lo < 0) lo = x;
                hi = x;
            }
    return {lo, hi};
}

}  // namespace

TEST(GraphDraw, EmptyGraphShowsFrameScaleLegendAndGridAlignedOnTheCurrentSecond) {
    for (int second : {0, 3}) {
        SCOPED_TRACE(second);
        CanvasRig r;
        ASSERT_TRUE(r.initOk);
        r.clock.Set({2026, 12, 21, 14, 5, second});
        GraphRedraw(r.g);
        EXPECT_EQ(r.changed, 1);
        const QRgb bg = r.Colour(0), frame = r.Colour(1);

        // Frame two pixels thick on every side.
        for (int y : {kTop - 1, kTop, kBottom - 1, kBottom}) EXPECT_EQ(r.Px(200, y), frame) << y;
        for (int x : {kLeft - 1, kLeft, kRight - 1, kRight}) EXPECT_EQ(r.Px(x, 300), frame) << x;
        EXPECT_EQ(r.Px(kLeft - 2, 300), bg);
        EXPECT_EQ(r.Px(kRight + 1, 300), bg);

        // Scale lines for 95 .. 15 degrees, (bottom - top) / 18 apart, across the whole plot.
        const float step = (kBottom - kTop) / 18.0f;
        for (int k = 1; k <= 17; ++k) {
            const int y = static_cast<int>(std::lround(kTop + k * step));
            for (int x : {kLeft + 1, 101, 233, kRight - 2}) EXPECT_EQ(r.Px(x, y), frame) << k << " " << x;
        }

        // Grid lines 25 pixels apart, the first placed by the second of the minute.
        const int W = CanvasRig::kCurveRight - CanvasRig::kCurveLeft;
        std::vector<int> expected;
        for (int x = W + second % 5 - 5; x > 2; x -= 25)
            if (x < W - 4) expected.push_back(x + CanvasRig::kCurveLeft);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(expected.front(), second == 0 ? 457 : 435);
        std::reverse(expected.begin(), expected.end());
        std::vector<int> grid;
        const int row = 60;  // between the top line and the 95-degree line
        for (int x = kLeft + 1; x < kRight - 1; ++x)
            if (r.Px(x, row) == frame) grid.push_back(x);
        EXPECT_EQ(grid, expected);

        // Legend above the plot in every curve colour; no time text and no labels.
        for (int c = 3; c <= 8; ++c) {
            bool found = false;
            for (int y = 0; y < kTop - 1 && !found; ++y)
                for (int x = 0; x < CanvasRig::kW && !found; ++x) found = r.Px(x, y) == r.Colour(c);
            EXPECT_TRUE(found) << c;
        }
        EXPECT_FALSE(AnyNot(r, bg, 0, 120, 0, 30));
        EXPECT_FALSE(AnyNot(r, bg, kLeft + 1, kRight - 1, kBottom + 1, CanvasRig::kH - 1));
    }
}

TEST(GraphDraw, CurveIsDrawnInSegmentsAndAGapResumesWithASinglePixel) {
    CanvasRig r;
    // Oldest first: 700, 600, no value, 500, 900, 500 (newest, at the right edge).
    AddRole1(r, {700, 600, kNoTermo, 500, 900, 500});
    GraphRedraw(r.g);
    const QRgb c = r.Colour(3);

    EXPECT_EQ(r.RowsIn(ColumnOf(0), c), std::vector<int>{CanvasRig::RowOf(500)});
    EXPECT_FALSE(r.RowsIn(ColumnOf(1), c).empty());
    // Between two points the segment is drawn, not only its ends.
    for (int x = ColumnOf(2) + 1; x < ColumnOf(0); ++x) EXPECT_FALSE(r.RowsIn(x, c).empty()) << x;
    // No value: nothing from the point before the gap to the point after it.
    for (int x = ColumnOf(4) + 1; x < ColumnOf(2); ++x) EXPECT_TRUE(r.RowsIn(x, c).empty()) << x;
    // The curve resumes at 600 and runs on to 700.
    EXPECT_EQ(r.RowsIn(ColumnOf(4), c), std::vector<int>{CanvasRig::RowOf(600)});
    for (int x = ColumnOf(5) + 1; x < ColumnOf(4); ++x) EXPECT_FALSE(r.RowsIn(x, c).empty()) << x;
    // A segment starts at the older point with the whole span of its first column.
    ASSERT_FALSE(r.RowsIn(ColumnOf(5), c).empty());
    EXPECT_EQ(r.RowsIn(ColumnOf(5), c).front(), CanvasRig::RowOf(700));
    EXPECT_TRUE(r.RowsIn(ColumnOf(6), c).empty());
}

TEST(GraphDraw, IsolatedReadingBetweenGapsIsOnePixel) {
    CanvasRig r;
    AddRole1(r, {kNoTermo, 650, kNoTermo, kNoTermo});
    GraphRedraw(r.g);
    const QRgb c = r.Colour(3);
    int count = 0;
    for (int x = ColumnOf(4); x <= ColumnOf(0); ++x) count += static_cast<int>(r.RowsIn(x, c).size());
    EXPECT_EQ(count, 1);
    EXPECT_EQ(r.RowsIn(ColumnOf(2), c), std::vector<int>{CanvasRig::RowOf(650)});
}

TEST(GraphDraw, ReadingsOutsideTheScaleSitOnItsEdgesAndBeyondTheSensorRangeVanish) {
    CanvasRig r;
    // Roles 1..3 read 5.0, 110.0 and 130.0 degrees, then -55.0, 125.0 and -55.1.
    GraphAddPoint(r.g, {50, 1100, 1300, kNoTermo, kNoTermo, kNoTermo}, r.Now() - 1);
    GraphAddPoint(r.g, {-550, 1250, -551, kNoTermo, kNoTermo, kNoTermo}, r.Now());
    GraphRedraw(r.g);
    for (int k : {0, 1}) {
        SCOPED_TRACE(k);
        const int x = ColumnOf(k);
        EXPECT_EQ(r.RowsIn(x, r.Colour(3)), std::vector<int>{CanvasRig::kCurveBottom});
        EXPECT_EQ(r.RowsIn(x, r.Colour(4), kTop + 1, kBottom), std::vector<int>{CanvasRig::kCurveTop});
        EXPECT_TRUE(r.RowsIn(x, r.Colour(5)).empty());
    }
}

TEST(GraphDraw, PointValuesClampIntoTheScaleAndDropWhatNoSensorReads) {
    struct Case {
        int16_t in, out;
    };
    const Case cases[] = {{-2000, kNoTermo}, {-551, kNoTermo}, {-550, 100}, {50, 100}, {100, 100}, {752, 752}, {1000, 1000}, {1100, 1000}, {1250, 1000}, {1251, kNoTermo}};
    for (const Case& c : cases) {
        GraphPoint p{{c.in, c.in, c.in, c.in, c.in, c.in}, 0};
        auto v = PointValues(p, 100, 1000);
        for (int16_t x : v) EXPECT_EQ(x, c.out) << c.in;
    }
}

TEST(GraphDraw, TimeLabelsOnlyUnderTheTensOfSeconds) {
    CanvasRig r;
    r.clock.Set({2026, 12, 21, 14, 5, 59});
    std::vector<int16_t> minute(60, 500);  // 14:05:00 .. 14:05:59
    AddRole1(r, minute);
    GraphRedraw(r.g);
    const QRgb frame = r.Colour(1);
    const QFontMetrics fm(r.g.Font, &r.g.Canvas);
    const int y0 = CanvasRig::kCurveBottom + 4, y1 = CanvasRig::kH - 1;

    for (int s = 0; s < 60; s += 5) {
        SCOPED_TRACE(s);
        const int x = ColumnOf(59 - s);
        EXPECT_EQ(r.Px(x, 60), frame);  // the record's grid line
        auto [lo, hi] = InkSpan(r, x - 3, x + 3, y0, y1);
        if (s % 10 != 0) {
            EXPECT_EQ(lo, -1);
            continue;
        }
        const QString text = s == 0 ? QString("14:05") : QString::number(s);
        auto [l, h] = InkSpan(r, x - 20, x + 20, y0, y1);
        const int width = fm.horizontalAdvance(text);
        EXPECT_NEAR(h - l + 1, width, 3);
        EXPECT_NEAR((l + h) / 2.0, x, 3.0);
    }
    // Grid lines between the fives are absent.
    EXPECT_NE(r.Px(ColumnOf(59 - 2), 60), frame);
    // The newest record's time in the top-left corner.
    EXPECT_NE(InkSpan(r, 0, 80, 4, 4 + fm.height()).first, -1);
}
