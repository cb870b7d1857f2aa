/*
 * Tests the virtual clock and queues on which other tests run timed work without waiting. Queues
 * made by one VirtualTime share its timeline: work put on them runs only when the test calls
 * runUntilIdle, advance or advanceToNext, by due time and then by order of scheduling. The tests
 * also pin down what a Timer handle does to its work, what happens when a queue or the harness is
 * destroyed first, and how wall time and uptime differ.
 */
#include "runtime/virtual_time.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarn {
namespace {

using namespace std::chrono_literals;

// What a piece of work saw while it ran. Taken inside the work, because isCurrent holds only
// during it.
struct Ran {
    std::string name;
    std::chrono::nanoseconds at;
    bool onA;
    bool onB;
};

TEST(VirtualTime, RunsDelayedWorkByDueTimeThenSchedulingOrderAcrossQueues)
{
    VirtualTime time;
    auto a = time.makeQueue("a");
    auto b = time.makeQueue("b");
    std::vector<Ran> ran;
    auto record = [&](std::string name) {
        // The name is captured by value because the returned work runs after `record` has
        // returned; the rest lives in the test body and may be captured by reference.
        return [&, name] { ran.push_back({name, time.elapsed(), a->isCurrent(), b->isCurrent()}); };
    };

    // A Timer cancels its work when it is destroyed, so a temporary that is not detached would
    // drop the work at the end of this statement.
    a->asyncAfter(30ms, record("a30")).detach();
    b->asyncAfter(10ms, record("b10")).detach();
    a->asyncAfter(10ms, record("a10")).detach();
    b->async(record("b0"));
    a->async(record("a0"));
    b->asyncAfter(30ms, record("b30")).detach();

    // Returns how many pieces ran. The clock goes on to the full second although the last work was
    // due at 30 ms.
    EXPECT_EQ(time.advance(1s), 6u);

    // At equal times the scheduling order decides, whichever queue it is: b10 was scheduled before
    // a10, and a30 before b30.
    const std::vector<std::string> order{"b0", "a0", "b10", "a10", "a30", "b30"};
    const std::vector<std::chrono::nanoseconds> instants{0ms, 0ms, 10ms, 10ms, 30ms, 30ms};
    ASSERT_EQ(ran.size(), order.size());
    for (std::size_t i = 0; i < ran.size(); ++i) {
        SCOPED_TRACE(ran[i].name);
        EXPECT_EQ(ran[i].name, order[i]);
        EXPECT_EQ(ran[i].at, instants[i]);
        EXPECT_EQ(ran[i].onA, ran[i].name[0] == 'a');
        EXPECT_EQ(ran[i].onB, ran[i].name[0] == 'b');
    }
    EXPECT_EQ(time.elapsed(), 1s);
    EXPECT_FALSE(a->isCurrent());
}

TEST(VirtualTime, WorkScheduledByWorkRunsAtItsOwnInstant)
{
    VirtualTime time;
    auto queue = time.makeQueue("q");
    std::vector<std::chrono::nanoseconds> instants;
    queue->asyncAfter(1s, [&] {
        instants.push_back(time.elapsed());
        queue->async([&] { instants.push_back(time.elapsed()); });
        queue->asyncAfter(1500ms, [&] { instants.push_back(time.elapsed()); }).detach();
    }).detach();

    // Runs only what is due now and does not move the clock, so the work at 1 s stays pending.
    EXPECT_EQ(time.runUntilIdle(), 0u);
    // Two pieces run, the one at 1 s and the one it queued for the same instant. The third is due
    // at 1 s + 1.5 s = 2.5 s, past the end of this advance, and needs the 500 ms below.
    EXPECT_EQ(time.advance(2s), 2u);
    EXPECT_EQ(instants, (std::vector<std::chrono::nanoseconds>{1s, 1s}));
    EXPECT_EQ(time.pendingCount(), 1u);
    EXPECT_EQ(time.advance(500ms), 1u);
    EXPECT_EQ(instants.back(), 2500ms);
    EXPECT_EQ(time.pendingCount(), 0u);
}

// timerFateName uses these values as indexes into its names, so both must keep the same order.
enum class TimerFate { cancelHandle, destroyHandle, cancelFromEarlierWork, cancelFromWorkAtSameInstant, detach };

class VirtualTimerFate : public testing::TestWithParam<TimerFate> {};

TEST_P(VirtualTimerFate, OnlyDetachedWorkRuns)
{
    VirtualTime time;
    auto queue = time.makeQueue("q");
    auto other = time.makeQueue("other");
    bool ran = false;
    // Held by pointer so that one case can destroy the handle while the test goes on, and so that
    // work scheduled before the timer exists can reach it when it runs.
    std::unique_ptr<Timer> timer;
    if (GetParam() == TimerFate::cancelFromWorkAtSameInstant) {
        // Due at the same instant but scheduled first, so it runs first.
        other->asyncAfter(2s, [&] { timer->cancel(); }).detach();
    }
    timer = std::make_unique<Timer>(queue->asyncAfter(2s, [&] { ran = true; }));
    ASSERT_TRUE(timer->pending());

    switch (GetParam()) {
    case TimerFate::cancelHandle:
        timer->cancel();
        break;
    case TimerFate::destroyHandle:
        timer.reset();
        break;
    case TimerFate::cancelFromEarlierWork:
        other->asyncAfter(1s, [&] { timer->cancel(); }).detach();
        break;
    case TimerFate::cancelFromWorkAtSameInstant:
        break;
    case TimerFate::detach:
        timer->detach();
        break;
    }

    time.advance(10s);
    EXPECT_EQ(ran, GetParam() == TimerFate::detach);
    // Cancelled work must not linger as pending, and a handle that still exists is no longer
    // pending in any of the cases, the detached one included.
    EXPECT_EQ(time.pendingCount(), 0u);
    if (timer) {
        EXPECT_FALSE(timer->pending());
    }
}

std::string timerFateName(const testing::TestParamInfo<TimerFate>& param)
{
    static const char* const names[] = {"CancelHandle", "DestroyHandle", "CancelFromEarlierWork", "CancelFromWorkAtSameInstant", "Detach"};
    return names[static_cast<int>(param.param)];
}

INSTANTIATE_TEST_SUITE_P(Fates, VirtualTimerFate,
                         testing::Values(TimerFate::cancelHandle, TimerFate::destroyHandle, TimerFate::cancelFromEarlierWork,
                                         TimerFate::cancelFromWorkAtSameInstant, TimerFate::detach), timerFateName);

TEST(VirtualTime, AdvanceToNextSkipsCancelledWorkAndStopsAtLimit)
{
    VirtualTime time;
    auto queue = time.makeQueue("q");
    int runs = 0;
    Timer cancelled = queue->asyncAfter(1s, [&] { ++runs; });
    queue->asyncAfter(3s, [&] { ++runs; }).detach();
    queue->asyncAfter(3s, [&] { ++runs; }).detach();
    queue->asyncAfter(10s, [&] { ++runs; }).detach();
    cancelled.cancel();

    // The next live work is due at 3 s, past the limit of 2 s, so nothing runs and the clock does
    // not move, not even to the limit. The cancelled work at 1 s is no stopping point.
    EXPECT_FALSE(time.advanceToNext(2s));
    EXPECT_EQ(time.elapsed(), 0s);
    EXPECT_TRUE(time.advanceToNext());
    EXPECT_EQ(time.elapsed(), 3s);
    EXPECT_EQ(runs, 2); // both pieces due at 3 s
    EXPECT_TRUE(time.advanceToNext());
    EXPECT_EQ(time.elapsed(), 10s);
    EXPECT_FALSE(time.advanceToNext());
    EXPECT_EQ(runs, 3);
}

TEST(VirtualTime, DestroyingAQueueDropsItsWorkAndFreesIt)
{
    VirtualTime time;
    auto doomed = time.makeQueue("doomed");
    auto survivor = time.makeQueue("survivor");
    auto token = std::make_shared<int>(0);
    // Watches the captured copies of the token. Once the test's own copy is reset, only the work
    // still held somewhere keeps it alive.
    std::weak_ptr<int> watch = token;
    bool doomedRan = false;
    bool survivorRan = false;
    doomed->async([&, token] { doomedRan = true; });
    doomed->asyncAfter(1s, [&, token] { doomedRan = true; }).detach();
    survivor->asyncAfter(1s, [&] { survivorRan = true; }).detach();
    token.reset();

    doomed.reset();
    // Expired before any time passes: the work is freed with its queue and not when it would have
    // been due.
    EXPECT_TRUE(watch.expired());
    time.advance(2s);
    EXPECT_FALSE(doomedRan);
    EXPECT_TRUE(survivorRan);
}

TEST(VirtualTime, QueueOutlivingTheHarnessDropsWork)
{
    std::shared_ptr<Queue> queue;
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    {
        VirtualTime time;
        queue = time.makeQueue("q");
        queue->asyncAfter(1s, [token] {}).detach();
    }
    // The harness is gone, but the queue may still be called. The token expires only if both the
    // earlier timer work and this late work were let go.
    queue->async([token] {});
    token.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(VirtualTime, ClockReadsStartPlusUptimeAndWallShiftLeavesUptimeAlone)
{
    const WallTime start(std::chrono::seconds(1'700'000'000));
    VirtualTime time(start);
    time.advance(12s);
    EXPECT_EQ(time.clock().uptime(), 12s);
    EXPECT_EQ(time.clock().now(), start + 12s);
    // Sets the wall clock back an hour, as a user changing the time would; uptime must not notice,
    // since timeouts are measured on it.
    time.shiftWallClock(-1h);
    EXPECT_EQ(time.clock().uptime(), 12s);
    EXPECT_EQ(time.clock().now(), start + 12s - 1h);
}

TEST(VirtualTimeDeathTest, RejectsRunningFromInsideWork)
{
    VirtualTime time;
    auto queue = time.makeQueue("q");
    std::size_t nested = 99;
    queue->async([&] { nested = time.runUntilIdle(); });
    // With assertions on, the statement runs in a child process that dies, and `nested` here stays
    // 99. With NDEBUG it runs in this process, the inner call returns 0, and that is checked
    // below.
    EXPECT_DEBUG_DEATH(time.runUntilIdle(), "must not be run or advanced from work");
#ifdef NDEBUG
    EXPECT_EQ(nested, 0u);
#endif
}

} // namespace
} // namespace tarn
