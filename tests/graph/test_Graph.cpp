#include <gtest/gtest.h>

#include "graph/Graph.h"
#include "GraphFixture.h"

TEST(GraphTime, RoundTripsLocalTime) {
    LocalTime t{2026, 12, 31, 23, 59, 58};
    EXPECT_EQ(GraphLocalTime(GraphTime(t)), t);
    EXPECT_EQ(GraphTime(t) % 60, 58);
}
