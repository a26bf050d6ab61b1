// History, scrolling, day change and the sampler.
#include <gtest/gtest.h>

#include "GraphFixture.h"
#include "core/Plant.h"

namespace {

// The curve columns 27 to 462 span 435 pixels at 5 pixels a record, which gives 87.
constexpr int kPage = 87;  // records on the 488-pixel canvas

// Each record takes the clock's time before the clock moves on, so afterwards the clock stands one
// second past the newest record. Record i reads v0 + 5 * i, so the row of a curve pixel tells
// which record was drawn there.
void AddSeconds(CanvasRig& r, int count, int16_t v0 = 300) {
    for (int i = 0; i < count; ++i) {
        GraphAddPoint(r.g, CanvasRig::Role1(static_cast<int16_t>(v0 + 5 * i)), r.Now());
        r.clock.AddSeconds(1);
    }
}

}  // namespace

TEST(GraphTime, CountsLocalSecondsWithoutTimeZone) {
    const LocalTime t{2026, 12, 31, 23, 59, 58};
    EXPECT_EQ(GraphLocalTime(GraphTime(t)), t);
    EXPECT_EQ(GraphTime(t) % 60, 58);
    // 2026 is not a leap year, so 28 February runs straight into 1 March.
    EXPECT_EQ(GraphTime({2026, 3, 1, 0, 0, 0}) - GraphTime({2026, 2, 28, 23, 59, 59}), 1);
}

TEST(GraphInit, RefusesWhatCannotBeDrawnOn) {
    struct Case {
        int w, h;
        bool bar;
    };
    // The last case has a size and a scroll bar but is too narrow: with the margins of the
    // 488-pixel canvas (27 left, 24 right) the plot would end at column 16, before it starts.
    for (const Case& c : {Case{0, 570, true}, Case{488, 0, true}, Case{488, 570, false}, Case{40, 570, true}}) {
        FakeScrollBar bar;
        GraphModule g;
        GraphParams p;
        p.CanvasWidth = c.w;
        p.CanvasHeight = c.h;
        p.ScrollBar = c.bar ? &bar : nullptr;
        EXPECT_FALSE(GraphInit(g, p)) << c.w << "x" << c.h;
    }
}

TEST(GraphInit, SetsThePageAndResetsTheScrollBar) {
    CanvasRig r;
    ASSERT_TRUE(r.initOk);
    EXPECT_EQ(r.g.State.PageLen, kPage);
    EXPECT_EQ(r.g.State.TermoMin, 100);
    EXPECT_EQ(r.g.State.TermoMax, 1000);
    // The fake's fields start at -1, so the zeros below can only come from calls the module made.
    EXPECT_EQ(r.bar.minimum, 0);
    EXPECT_EQ(r.bar.maximum, 0);
    EXPECT_EQ(r.bar.page, kPage);
    EXPECT_EQ(r.bar.pos, 0);
}

TEST(GraphScroll, AutoScrollKeepsTheNewestPointAtTheRightEdge) {
    CanvasRig r;
    AddSeconds(r, 100);
    EXPECT_EQ(r.bar.maximum, 99);
    // With 100 records the view starts at 13 and shows records 13 to 99.
    EXPECT_EQ(r.g.State.ScrollPos, 100 - kPage);
    EXPECT_EQ(r.bar.pos, 100 - kPage);
    GraphRedraw(r.g);
    // Record 99 reads 795, which RowOf puts at 45 + (205 * 503 + 899) / 900 = row 160.
    const int newest = 300 + 5 * 99;
    EXPECT_EQ(r.RowsIn(CanvasRig::kCurveRight, r.Colour(3)), std::vector<int>{CanvasRig::RowOf(newest)});
}

TEST(GraphScroll, WithoutAutoScrollTheViewStaysWhileTheRangeGrows) {
    CanvasRig r;
    GraphStyle s = TestStyle();
    s.AutoScroll = 0;
    GraphSetStyle(r.g, s);
    AddSeconds(r, 100);
    EXPECT_EQ(r.g.State.ScrollPos, 0);
    EXPECT_EQ(r.bar.pos, 0);
    GraphRedraw(r.g);
    // The first page: record 86 at the right edge.
    EXPECT_EQ(r.RowsIn(CanvasRig::kCurveRight, r.Colour(3)), std::vector<int>{CanvasRig::RowOf(300 + 5 * 86)});
    const QImage before = r.g.Canvas.copy();

    // Starting at 800 continues the series, so record i still reads 300 + 5 * i up to record 109.
    AddSeconds(r, 10, 300 + 5 * 100);
    EXPECT_EQ(r.bar.maximum, 109);
    EXPECT_EQ(r.bar.pos, 0);
    GraphRedraw(r.g);
    // The new records lie beyond the page on show, records 0 to 86, so a repaint must give the
    // same pixels.
    EXPECT_EQ(r.g.Canvas, before);

    // The user scrolls to the end.
    r.bar.Drag(1000);
    // The bar has already cut the 1000 to its top position, 23. No GraphRedraw follows, so the
    // pixel check below also proves that the scroll handler repaints.
    GraphOnScroll(r.g);
    EXPECT_EQ(r.g.State.ScrollPos, 110 - kPage);
    EXPECT_EQ(r.RowsIn(CanvasRig::kCurveRight, r.Colour(3)), std::vector<int>{CanvasRig::RowOf(300 + 5 * 109)});
}

TEST(GraphDayChange, WithoutNewDayTheHistoryRestartsAndTheScrollBarReturnsToZero) {
    CanvasRig r;  // NewDay off
    GraphStyle s = TestStyle();
    s.AutoScroll = 0;
    GraphSetStyle(r.g, s);
    // 180 seconds from 23:57:00 leave the clock at exactly 00:00:00 of the next day, still without
    // a record for it.
    r.clock.Set({2026, 12, 21, 23, 57, 0});
    AddSeconds(r, 180);  // to 23:59:59
    r.bar.Drag(50);
    GraphOnScroll(r.g);
    ASSERT_EQ(r.g.State.ScrollPos, 50);

    ASSERT_EQ(r.clock.Now(), (LocalTime{2026, 12, 22, 0, 0, 0}));
    // The fake clamps its position when the range shrinks, so a position of 0 alone would not
    // prove that the module set it; the count of SetScrollPosition calls does.
    const int before = r.bar.sets;
    AddSeconds(r, 1);
    ASSERT_EQ(r.g.History.size(), 1u);
    EXPECT_EQ(r.g.History[0].Date, GraphTime({2026, 12, 22, 0, 0, 0}));
    EXPECT_EQ(r.g.State.ScrollPos, 0);
    EXPECT_GT(r.bar.sets, before);
    EXPECT_EQ(r.bar.pos, 0);
    EXPECT_EQ(r.bar.maximum, 0);
    EXPECT_FALSE(r.g.ExportRunning);
    EXPECT_TRUE(r.logs.empty());
}

TEST(GraphHistory, KeepsTheNewest200000Records) {
    CanvasRig r;
    // All records share one time. Advancing a second for each would cross midnight and trigger the
    // day change, which clears the history.
    const int32_t t = r.Now();
    for (int i = 0; i < 200002; ++i)
        GraphAddPoint(r.g, CanvasRig::Role1(static_cast<int16_t>(i % 1000)), t);
    ASSERT_EQ(r.g.History.size(), 200000u);
    // 200002 records went in, so the two oldest, with values 0 and 1, have been dropped.
    EXPECT_EQ(r.g.History.front().Termo[0], 2);
    EXPECT_EQ(r.g.History.back().Termo[0], 200001 % 1000);
    EXPECT_EQ(r.bar.maximum, 199999);
}

TEST(GraphSampler, SkipsTheFirstFourSecondsAndSamplesEachSecondOnce) {
    CanvasRig r;
    Plant p;
    p.clock = &r.clock;
    for (int second = 0; second < 7; ++second) {
        for (int tick = 0; tick < 10; ++tick) GraphSampleTimer(r.g, p);  // ten 100 ms ticks
        r.clock.AddSeconds(1);
    }
    // Of the seconds 14:05:00 to 14:05:06 the first four are skipped, which leaves 04, 05 and 06
    // with one record each, although each second had ten ticks.
    ASSERT_EQ(r.g.History.size(), 3u);
    EXPECT_EQ(r.g.History[0].Date, GraphTime({2026, 12, 21, 14, 5, 4}));
    EXPECT_EQ(r.changed, 3);
}

TEST(GraphSampler, ReadsOnlySensorsThatAnswered) {
    // The role goes into the serial number as well, so that no two sensors in the list share one.
    auto sensor = [](uint8_t family, uint8_t role, int16_t termo, uint8_t flag, int16_t update) {
        SensorParam s;
        s.SN.Type = family;
        s.SN.Number[0] = role;
        s.Use = role;
        s.Termo = termo;
        s.Flag = flag;
        s.UpdateCount = update;
        return s;
    };
    Plant p;
    p.ProgVar.Sensors.PortID = 7;
    auto& list = p.ProgVar.Sensors.Sensor;
    list.push_back(sensor(kFamilyDS18B20, 1, 251, 0, 4));               // read
    list.push_back(sensor(kFamilyDS18B20, 2, 252, SensorPollFail, 4));  // the last poll failed
    list.push_back(sensor(kFamilyDS18B20, 3, 253, SensorError, 4));     // failed sensor
    list.push_back(sensor(kFamilyDS18S20, 4, 254, SensorUpdated, 0));   // stale, still plotted
    list.push_back(sensor(0x01, 5, 255, 0, 4));                         // not a thermometer
    // role 6: nobody

    CanvasRig r;
    // GraphSample is called directly, so the timer's skipped first seconds play no part here.
    GraphSample(r.g, p, r.Now());
    // The sensors stay in the list with their readings; only the port changes, and that alone must
    // empty every role.
    p.ProgVar.Sensors.PortID = 0;
    GraphSample(r.g, p, r.Now() + 1);
    ASSERT_EQ(r.g.History.size(), 2u);
    const std::array<int16_t, 6> open{251, kNoTermo, kNoTermo, 254, kNoTermo, kNoTermo};
    const std::array<int16_t, 6> closed{kNoTermo, kNoTermo, kNoTermo, kNoTermo, kNoTermo, kNoTermo};
    EXPECT_EQ(r.g.History[0].Termo, open);
    EXPECT_EQ(r.g.History[1].Termo, closed);
    EXPECT_EQ(r.changed, 2);
}
