#include <gtest/gtest.h>

#include <limits>

#include "control/logic.h"

namespace {

constexpr int32_t kYear = 31556926;

TEST(FormatDuration, ShowsAtMostThreeUnitsAndForcesTheOneAfterTheFirst) {
    const struct {
        int32_t s;
        const char* text;
    } cases[] = {
        {-1, "∞"},
        {0, "0 сек."},
        {59, "59 сек."},
        {60, "1 мин. 0 сек."},
        {75, "1 мин. 15 сек."},
        {3600, "1 ч. 0 мин. 0 сек."},
        {3661, "1 ч. 1 мин. 1 сек."},
        {86400, "1 дн. 0 ч. 0 сек."},   // the zero hours follow the day, the zero minutes do not
        {90061, "1 дн. 1 ч. 1 мин. "},  // three units: no seconds
        {604800, "1 нед. 0 дн. 0 сек."},
        {kYear, "1 Год 0 нед. 0 сек."},
        {kYear + 604800 + 86400 + 5, "1 Год 1 нед. 1 дн. "},
        {std::numeric_limits<int32_t>::max(), "68 Год 2 нед. 4 дн. "},
    };
    for (auto c : cases) EXPECT_EQ(FormatDuration(c.s), c.text) << c.s;
}

TEST(NumberTexts, TenthsAndLitres) {
    const struct {
        int tenths;
        const char* text;
    } tenths[] = {
        {752, "75.2"},
        {0, "0.0"},
        {5, "0.5"},
        {-5, "-0.5"},
        {-10, "-1.0"},
        {-550, "-55.0"},
        {1250, "125.0"},
    };
    for (auto c : tenths) EXPECT_EQ(TenthsText(c.tenths), c.text) << c.tenths;

    const struct {
        double ml;
        const char* text;
    } litres[] = {
        {1234.5, "1.235"},
        {0, "0.000"},
        {5, "0.005"},
        {999.4, "0.999"},
        {999.5, "1.000"},
        {2000, "2.000"},
        {-1.5, "-0.002"},
        // Beyond what a run can take, e.g. from a damaged restart snapshot: still a number.
        {1e19, "10000000000000000.000"},
        {-1e19, "-10000000000000000.000"},
    };
    for (auto c : litres) EXPECT_EQ(LitresText(c.ml), c.text) << c.ml;
}

TEST(SecondsToTake, RoundsAndHasNoAnswerWithoutFlow) {
    EXPECT_EQ(SecondsToTake(10, 1), 10);
    EXPECT_EQ(SecondsToTake(10, 4), 3);  // 2.5 rounds away from zero
    EXPECT_EQ(SecondsToTake(1, 3), 0);
    EXPECT_EQ(SecondsToTake(10, 0), -1);
    EXPECT_EQ(SecondsToTake(10, -0.5), -1);
    EXPECT_EQ(FormatDuration(SecondsToTake(10, 0)), "∞");
    // A trickle that would take longer than the counter holds is capped, not wrapped.
    EXPECT_EQ(SecondsToTake(1e9, 1e-6), std::numeric_limits<int32_t>::max());
}

}  // namespace
