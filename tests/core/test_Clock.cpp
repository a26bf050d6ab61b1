/*
 * Checks that date tokens become zero-padded digits and that one second carries a fixed clock over
 * New Year.
 */
#include <gtest/gtest.h>

#include "core/Clock.h"
#include "support/FixedClock.h"

TEST(Clock, FormatsEveryToken) {
    LocalTime t{2026, 12, 21, 14, 3, 7};
    EXPECT_EQ(FormatDateTime("%dd_%mm_%yyyy__%hh_%ii_%ss", t), "21_12_2026__14_03_07");
    EXPECT_EQ(FormatDateTime("%dd/%mm/%yyyy %hh:%ii:%ss", t), "21/12/2026 14:03:07");
    EXPECT_EQ(FormatDateTime("%hh:%ii:%ss", LocalTime{2026, 1, 2, 0, 0, 0}), "00:00:00");
    // No known token occurs here, so a lone or trailing percent sign and %x come out unchanged.
    EXPECT_EQ(FormatDateTime("100% %x %", t), "100% %x %");
}

TEST(Clock, FixedClockCrossesMidnight) {
    FixedClock c(LocalTime{2026, 12, 31, 23, 59, 59});
    c.AddSeconds(1);
    EXPECT_EQ(c.Now(), (LocalTime{2027, 1, 1, 0, 0, 0}));
    EXPECT_FALSE(c.Now().SameDay(LocalTime{2026, 12, 31, 23, 59, 59}));
}
