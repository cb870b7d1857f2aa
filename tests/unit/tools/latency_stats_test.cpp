/*
 * Checks the count, median, 95th percentile and maximum that LatencyStats reports for a window and
 * for the whole run. add() feeds both; takeWindow() answers for the values since its last call and
 * empties the window, while run() keeps counting. Window values are exact, whereas the run's
 * percentiles are bounded.
 */
#include "tarn-receiver/latency_stats.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarn::receiver {
namespace {

TEST(LatencyStatsTest, NearestRankPercentilesOfTheWindowAndOfTheRun)
{
    struct Case {
        const char* name;
        std::vector<std::int64_t> values;
        LatencyPercentiles expected; // window and run alike
    };
    std::vector<std::int64_t> hundred;
    for (int i = 100; i >= 1; --i) {
        hundred.push_back(i); // in falling order: nothing may rely on arrival order
    }
    // Nearest rank rounds p * n up and picks that value in sorted order. For {9, 4} the median has
    // rank 1, so 4, and the 95th percentile has rank 1.9 rounded up to 2, so 9.
    const Case cases[] = {
        {"one value", {7}, {1, 7, 7, 7}},
        {"two values: the median is the lower", {9, 4}, {2, 4, 9, 9}},
        {"three values", {20, 40, 30}, {3, 30, 40, 40}},
        {"1 to 100", hundred, {100, 50, 95, 100}},
        {"a negative latency (the clocks disagree)", {-3, -1, -2}, {3, -2, -1, -1}},
        {"zeros", {0, 0, 0, 0}, {4, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LatencyStats stats;
        for (std::int64_t value : c.values) {
            stats.add(value);
        }
        EXPECT_EQ(stats.run(), c.expected);
        EXPECT_EQ(stats.takeWindow(), c.expected);
        EXPECT_EQ(stats.takeWindow(), std::nullopt) << "the next window starts empty";
        EXPECT_EQ(stats.run(), c.expected) << "the run keeps everything";
    }
}

TEST(LatencyStatsTest, WindowsAreSeparateAndTheRunSpansThem)
{
    LatencyStats stats;
    EXPECT_EQ(stats.run(), std::nullopt);
    EXPECT_EQ(stats.takeWindow(), std::nullopt);
    for (std::int64_t v : {10, 10, 10}) {
        stats.add(v);
    }
    EXPECT_EQ(stats.takeWindow(), (LatencyPercentiles{3, 10, 10, 10}));
    stats.add(50);
    EXPECT_EQ(stats.takeWindow(), (LatencyPercentiles{1, 50, 50, 50}));
    // Four values, 10, 10, 10 and 50: rank 2 gives 10, and rank 3.8 rounded up to 4 gives 50.
    EXPECT_EQ(stats.run(), (LatencyPercentiles{4, 10, 50, 50}));
}

TEST(LatencyStatsTest, RunClampsPercentilesOutsideItsRangeButKeepsTheExactMaximum)
{
    struct Case {
        const char* name;
        std::vector<std::int64_t> values;
        LatencyPercentiles run;
        LatencyPercentiles window;
    };
    // Above the range the run reports maxTracked for both percentiles, yet 30'000 as the maximum.
    // Below it the run's median is -4'000 where the window still has the exact -5'000.
    const Case cases[] = {
        {"beyond the top", {25'000, 30'000}, {2, LatencyStats::maxTracked, LatencyStats::maxTracked, 30'000},
         {2, 25'000, 30'000, 30'000}},
        {"below the bottom", {-5'000, -4'000}, {2, -4'000, -4'000, -4'000}, {2, -5'000, -4'000, -4'000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LatencyStats stats;
        for (std::int64_t value : c.values) {
            stats.add(value);
        }
        EXPECT_EQ(stats.run(), c.run);
        EXPECT_EQ(stats.takeWindow(), c.window);
    }
}

} // namespace
} // namespace tarn::receiver
