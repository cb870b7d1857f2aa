/*
 * Checks how touch latencies are taken, stored and summarised. A sample is the difference between
 * two clock readings in milliseconds, kept only within a window; append puts it in a list of
 * bounded length; percentiles reduces the list to two whole numbers. The functions are called
 * directly with fixed numbers, so no clock or session is involved.
 */
#include "session/input_latency.h"

#include <numeric>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarn {
namespace {

// GoogleTest finds this by argument-dependent lookup and prints a failing case by its name. The
// requires clause leaves types without a suitable name to the default printer.
template <class Case>
void PrintTo(const Case& c, std::ostream* os)
    requires requires { std::string_view(c.name); }
{
    *os << c.name;
}

// The name becomes part of the test's name, so it must be unique within its suite and free of
// spaces and punctuation.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& test) const
    {
        return test.param.name;
    }
};

struct SampleCase {
    const char* name;
    double ageMillis; // how long ago the touch was sent; negative: in the future
    std::optional<double> latency;
};

class LatencySample : public ::testing::TestWithParam<SampleCase> {};

TEST_P(LatencySample, KeepsOnlyDifferencesInsideTheWindowClampedAtZero)
{
    // Halves are exact in a double of this size, so comparing with EXPECT_EQ works. Both ends of
    // the window are open: -49.5 is kept and clamped to 0, while -50 and 1000 are dropped.
    const double now = 1'750'000'000'000.0;
    EXPECT_EQ(InputLatency::sample(now, now - GetParam().ageMillis), GetParam().latency);
}

INSTANTIATE_TEST_SUITE_P(InputLatency, LatencySample,
                         ::testing::Values(SampleCase{"TenMillisecondsAgo", 10, 10.0},
                                           SampleCase{"FortyInTheFuture", -40, 0.0},
                                           SampleCase{"SixtyInTheFuture", -60, std::nullopt},
                                           SampleCase{"JustInsideTheFuture", -49.5, 0.0},
                                           SampleCase{"FiftyInTheFuture", -50, std::nullopt},
                                           SampleCase{"JustUnderASecond", 999.5, 999.5},
                                           SampleCase{"OneSecondAgo", 1000, std::nullopt},
                                           SampleCase{"TwoSecondsAgo", 2000, std::nullopt}),
                         CaseName());

TEST(InputLatency, AnAppendToAFullListDropsTheOldestHundredAndTwenty)
{
    std::vector<double> latencies;
    for (int i = 0; i < 240; ++i) {
        InputLatency::append(latencies, i);
    }
    ASSERT_EQ(latencies.size(), 240u);
    InputLatency::append(latencies, 1000);
    // 240 - 120 + 1 = 121. Dropping half at once means the list is not shifted at every append
    // once it is full.
    ASSERT_EQ(latencies.size(), 121u);
    EXPECT_EQ(latencies.front(), 120);
    EXPECT_EQ(latencies[119], 239);
    EXPECT_EQ(latencies.back(), 1000);
}

struct PercentileCase {
    const char* name;
    std::vector<double> latencies;
    InputLatency::Percentiles expected;
};

std::vector<double> oneTo(int n)
{
    std::vector<double> out(static_cast<std::size_t>(n));
    std::iota(out.begin(), out.end(), 1.0);
    return out;
}

class LatencyPercentiles : public ::testing::TestWithParam<PercentileCase> {};

TEST_P(LatencyPercentiles, AreNearestRanksRoundedToWholeMilliseconds)
{
    // Copied before the call, to show that the sorting needed for ranks does not reorder the
    // caller's list.
    const auto before = GetParam().latencies;
    EXPECT_EQ(InputLatency::percentiles(GetParam().latencies), GetParam().expected);
    EXPECT_EQ(GetParam().latencies, before) << "the list keeps its arrival order";
}

// {5, 50, 7, 9} sorts to 5, 7, 9, 50, and the values at indexes 2 and 3 are expected. With 20
// values the indexes are 10 and 19; with 21 they are the same, so both lists give 11 and 20. An
// empty list gives zeros.
INSTANTIATE_TEST_SUITE_P(
    InputLatency, LatencyPercentiles,
    ::testing::Values(PercentileCase{"Empty", {}, {0, 0}},
                      PercentileCase{"FourInArrivalOrder", {5, 50, 7, 9}, {9, 50}},
                      PercentileCase{"One", {33}, {33, 33}},
                      PercentileCase{"TwentyUseIndexNineteen", oneTo(20), {11, 20}},
                      PercentileCase{"TwentyOneUseIndexNineteen", oneTo(21), {11, 20}},
                      PercentileCase{"HalfRoundsUp", {12.5}, {13, 13}},
                      PercentileCase{"BelowHalfRoundsDown", {12.4}, {12, 12}}),
    CaseName());

} // namespace
} // namespace tarn
