/*
 * Drives the two log-limiting policies and the functions that turn their decisions into text. In
 * the table tests one policy object goes through a whole list of steps, so a step's expected
 * answer depends on the steps before it and their order matters. Times are handed in as plain
 * numbers of seconds, so nothing here sleeps or reads a clock. The printing overloads at the top
 * sit in the policies' own namespace, where GoogleTest finds them by argument-dependent lookup
 * when a comparison fails.
 */
#include "diagnostics/log_policies.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarn {

// Readable failure messages for the decisions.
void PrintTo(const UnknownControlTypeLogPolicy::Action& action, std::ostream* out)
{
    // std::get_if gives null when the variant holds another alternative, so the chain tries one
    // after the other and whatever is left prints as "none".
    if (const auto* logType = std::get_if<UnknownControlTypeLogPolicy::LogType>(&action)) {
        *out << "logType(" << logType->type << ")";
    } else if (const auto* suppression = std::get_if<UnknownControlTypeLogPolicy::LogSuppression>(&action)) {
        *out << "logSuppression(" << suppression->capacity << ")";
    } else {
        *out << "none";
    }
}

void PrintTo(const ThrottledLogPolicy<int>::Action& action, std::ostream* out)
{
    if (const auto* report = std::get_if<ThrottledLogPolicy<int>::Report>(&action)) {
        *out << "report(" << report->detail << ", count " << report->count << ")";
    } else if (const auto* schedule = std::get_if<ThrottledLogPolicy<int>::Schedule>(&action)) {
        *out << "schedule(" << schedule->delay << ")";
    } else {
        *out << "none";
    }
}

namespace {

using Unknown = UnknownControlTypeLogPolicy;
using Throttled = ThrottledLogPolicy<int>;
using Report = Throttled::Report;

struct UnknownStep {
    std::string type;
    // Stored as the variant itself, so that the table can list any alternative and the test can
    // compare it directly with what the policy returns.
    Unknown::Action expected;
};

struct UnknownCase {
    const char* name;
    // How many distinct types are named before the suppression line takes over.
    std::int64_t capacity;
    std::vector<UnknownStep> steps;
};

class UnknownControlTypeLogPolicyTest : public ::testing::TestWithParam<UnknownCase> {};

TEST_P(UnknownControlTypeLogPolicyTest, LogsEachTypeOnceThenOneSuppressionLine)
{
    // One policy serves the whole case because it has to remember the types it has already seen.
    Unknown policy(GetParam().capacity);
    for (const auto& step : GetParam().steps) {
        EXPECT_EQ(policy.action(step.type), step.expected) << "type " << step.type;
    }
}

// In CapacityOne, "a" takes the single place, "b" is the first type too many and yields the
// suppression with capacity 1, and "c" stays silent. The second "b" is silent too, although "b"
// was never named in a line. The last case shows that types named earlier also stay silent after
// the suppression.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnknownControlTypeLogPolicyTest,
    ::testing::Values(
        UnknownCase{"SameTypeTwice", 16, {{"zoom", Unknown::LogType{"zoom"}}, {"zoom", Unknown::None{}}}},
        UnknownCase{"CapacityOne",
                    1,
                    {{"a", Unknown::LogType{"a"}},
                     {"b", Unknown::LogSuppression{1}},
                     {"c", Unknown::None{}},
                     {"b", Unknown::None{}}}},
        UnknownCase{"LoggedTypeSilentAfterSuppression",
                    2,
                    {{"a", Unknown::LogType{"a"}},
                     {"b", Unknown::LogType{"b"}},
                     {"a", Unknown::None{}},
                     {"c", Unknown::LogSuppression{2}},
                     {"b", Unknown::None{}},
                     {"d", Unknown::None{}}}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(UnknownControlTypeLogPolicyDefaultTest, NamesSixteenTypesAndSuppressesTheSeventeenth)
{
    // Without an argument the capacity is 16, so type0 to type15 are named and type16 brings the
    // suppression line.
    Unknown policy;
    for (int i = 0; i < 16; ++i) {
        // The expected value is wrapped in Action because a variant does not compare equal to a
        // bare alternative. ASSERT stops at the first mismatch, as later steps would start from a
        // wrong state.
        ASSERT_EQ(policy.action("type" + std::to_string(i)), Unknown::Action(Unknown::LogType{"type" + std::to_string(i)}));
    }
    EXPECT_EQ(policy.action("type16"), Unknown::Action(Unknown::LogSuppression{16}));
    EXPECT_EQ(policy.action("type17"), Unknown::Action(Unknown::None{}));
}

// One step of either kind. The test reads the fields that belong to the call and ignores the rest,
// which the two helpers below fill with neutral values.
struct ThrottledStep {
    enum class Call { record, flush };
    Call call;
    double now;
    int detail;  // for record
    Throttled::Action expectedAction;
    std::optional<Report> expectedFlush;
};

ThrottledStep record(double now, int detail, Throttled::Action expected)
{
    return {ThrottledStep::Call::record, now, detail, std::move(expected), std::nullopt};
}

ThrottledStep flush(double now, std::optional<Report> expected)
{
    // The detail 0 and the None are never compared, because the test branches on the call first.
    return {ThrottledStep::Call::flush, now, 0, Throttled::None{}, expected};
}

struct ThrottledCase {
    const char* name;
    std::vector<ThrottledStep> steps;
};

class ThrottledLogPolicyTest : public ::testing::TestWithParam<ThrottledCase> {};

TEST_P(ThrottledLogPolicyTest, FollowsTheSequence)
{
    Throttled policy(1.0);
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        const auto& step = GetParam().steps[i];
        if (step.call == ThrottledStep::Call::record) {
            const auto action = policy.record(step.detail, step.now);
            // A delay is the result of floating-point subtraction: 10.2 - 10.0 is not exactly 0.2,
            // so the delay may miss 0.8 by a tiny amount. Schedules are therefore compared with a
            // tolerance, other actions exactly.
            if (const auto* schedule = std::get_if<Throttled::Schedule>(&step.expectedAction)) {
                const auto* got = std::get_if<Throttled::Schedule>(&action);
                // Must be an ASSERT, since the next line dereferences the pointer.
                ASSERT_NE(got, nullptr) << "step " << i;
                EXPECT_NEAR(got->delay, schedule->delay, 1e-9) << "step " << i;
            } else {
                EXPECT_EQ(action, step.expectedAction) << "step " << i;
            }
        } else {
            EXPECT_EQ(policy.flush(step.now), step.expectedFlush) << "step " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThrottledLogPolicyTest,
    ::testing::Values(
        ThrottledCase{"WorkedSequence",
                      {record(10.0, 1, Report{1, 1}), record(10.2, 2, Throttled::Schedule{0.8}),
                       record(10.5, 3, Throttled::None{}), record(10.7, 4, Throttled::None{}),
                       flush(11.0, Report{4, 3}), record(12.5, 5, Report{5, 1})}},
        ThrottledCase{"FirstOccurrenceReportedWhateverTheTime", {record(0.0, 7, Report{7, 1})}},
        ThrottledCase{"ExactlyOneIntervalLaterReportsAtOnce",
                      {record(5.0, 1, Report{1, 1}), record(6.0, 2, Report{2, 1})}},
        ThrottledCase{"ScheduleDelayIsTheTimeLeft",
                      {record(5.0, 1, Report{1, 1}), record(5.999, 2, Throttled::Schedule{0.001})}},
        ThrottledCase{"SameInstantSchedulesAWholeInterval",
                      {record(5.0, 1, Report{1, 1}), record(5.0, 2, Throttled::Schedule{1.0})}},
        ThrottledCase{"EmptyFlushClearsTheScheduleSoTheIntervalJudgesAgain",
                      {record(1.0, 1, Report{1, 1}), record(1.5, 2, Throttled::Schedule{0.5}),
                       flush(2.0, Report{2, 1}), flush(2.1, std::nullopt), record(2.4, 3, Throttled::Schedule{0.6}),
                       flush(3.0, Report{3, 1}), record(3.1, 4, Throttled::Schedule{0.9})}},
        ThrottledCase{"IntervalCountsFromTheFlushNotThePreviousReport",
                      {record(1.0, 1, Report{1, 1}), record(1.9, 2, Throttled::Schedule{0.1}),
                       flush(2.5, Report{2, 1}), record(3.2, 3, Throttled::Schedule{0.3})}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(ThrottledLogPolicyDetailTest, ReportsCarryTheNewestDetailOfAnyEquatableType)
{
    ThrottledLogPolicy<std::string> policy(0.5);
    EXPECT_EQ(policy.record("first", 0.0), ThrottledLogPolicy<std::string>::Action(
                                                ThrottledLogPolicy<std::string>::Report{"first", 1}));
    // The answers to these two are not looked at; they are here to be held back, so that the flush
    // has two occurrences to count and "third" as the newest.
    policy.record("second", 0.1);
    policy.record("third", 0.2);
    EXPECT_EQ(policy.flush(0.5), (ThrottledLogPolicy<std::string>::Report{"third", 2}));
}

TEST(LogPolicyPreconditionTest, RejectsAnEmptyCapacityOrInterval)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The text is matched against what the dying child process writes to standard error, so a
    // crash for another reason does not pass.
    EXPECT_DEATH(Unknown(0), "capacity must be at least 1");
    EXPECT_DEATH(Throttled(0.0), "interval must be greater than 0");
    EXPECT_DEATH(Throttled(-1.0), "interval must be greater than 0");
}

TEST(LogPolicyLinesTest, SpellTheLinesExactly)
{
    EXPECT_EQ(unknownControlTypeLine(Unknown::Action(Unknown::LogType{"zoom"})),
              "unknown control message type: zoom — ignoring (logged once)");
    EXPECT_EQ(unknownControlTypeLine(Unknown::Action(Unknown::LogSuppression{16})),
              "additional unknown control message types suppressed after 16 distinct types");
    // A decision to stay silent gives no line at all rather than an empty one.
    EXPECT_EQ(unknownControlTypeLine(Unknown::Action(Unknown::None{})), std::nullopt);
    EXPECT_EQ(encodeFailureLine(-12902, 3), "VTCompressionSessionEncodeFrame failed: -12902 (3 since last report)");
    EXPECT_EQ(unparseableControlLine(17, 1), "unparseable control message (17 bytes, 1 since last report)");
}

} // namespace
} // namespace tarn
