/*
 * Checks coroutine tasks: how they start, nest, pass on values and exceptions, change queues and
 * get freed. Each test spawns a task on a virtual queue and moves time by hand, so hours of sleep
 * cost no real time. The coroutines write to logs or flags owned by the test, which reads them
 * between steps on the same thread. The later tests cover lifetime: an owner that disappears,
 * queues or clocks destroyed under a suspended task, and long chains of awaits.
 */
#include "runtime/task.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/awaitables.h"
#include "runtime/virtual_time.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;

// Leaves wokeAt empty until the sleep is over, so the test can tell "still asleep" from "woke at
// time zero".
Task<void> sleepAndRecord(Queue& queue, const Clock& clock, std::chrono::nanoseconds delay,
                          std::optional<std::chrono::nanoseconds>& wokeAt)
{
    co_await sleepFor(queue, delay);
    wokeAt = clock.uptime();
}

TEST(Task, SleepTakesVirtualTimeNotRealTime)
{
    VirtualTime time;
    auto queue = time.makeQueue("sender.video");
    std::optional<std::chrono::nanoseconds> wokeAt;
    const auto realStart = std::chrono::steady_clock::now();

    spawn(*queue, sleepAndRecord(*queue, time.clock(), 10s, wokeAt));
    time.runUntilIdle();
    // Stops one nanosecond short of the due time, which catches a sleep that ends early or is
    // rounded down.
    time.advance(10s - 1ns);
    EXPECT_FALSE(wokeAt);
    time.advance(1ns);

    ASSERT_TRUE(wokeAt);
    EXPECT_EQ(*wokeAt, 10s);
    // Generous bound: a sleep that waited for real would take the full ten seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, 5s);
}

Task<int> valueAfter(Queue& queue, std::chrono::nanoseconds delay, int value)
{
    co_await sleepFor(queue, delay);
    co_return value;
}

Task<int> throwAfter(Queue& queue, std::chrono::nanoseconds delay)
{
    co_await sleepFor(queue, delay);
    throw std::runtime_error("dial failed");
}

// The unreachable co_return is what makes this a coroutine. Without it the exception would leave
// the call itself, before there was a Task to await.
Task<void> throwAtOnce()
{
    throw std::logic_error("bad request");
    co_return;
}

// Expected timeline: 42 arrives at 1 s, the first exception at 2 s and the second at once. The
// sleep then ends at 7 s, and the lazy task adds its own second for a total of 8 s.
Task<void> collect(Queue& queue, const Clock& clock, std::vector<std::string>& log)
{
    log.push_back(std::to_string(co_await valueAfter(queue, 1s, 42)));
    try {
        co_await throwAfter(queue, 1s);
        log.push_back("no exception");
    } catch (const std::runtime_error& error) {
        log.push_back(error.what());
    }
    try {
        co_await throwAtOnce();
        log.push_back("no exception");
    } catch (const std::logic_error& error) {
        log.push_back(error.what());
    }
    Task<int> lazy = valueAfter(queue, 1s, 7); // starts only when awaited
    co_await sleepFor(queue, 5s);
    // Had the task started on creation at 2 s, it would have been done by 3 s and the final entry
    // would read "7 s".
    log.push_back(std::to_string(co_await std::move(lazy)));
    log.push_back(std::to_string(std::chrono::duration_cast<std::chrono::seconds>(clock.uptime()).count()) + " s");
}

TEST(Task, AwaiterGetsValuesAndExceptionsOfNestedTasks)
{
    VirtualTime time;
    auto queue = time.makeQueue("q");
    std::vector<std::string> log;
    spawn(*queue, collect(*queue, time.clock(), log));
    time.advance(1min);
    EXPECT_EQ(log, (std::vector<std::string>{"42", "dial failed", "bad request", "7", "8 s"}));
}

Task<void> hop(Queue& a, Queue& b, std::vector<std::string>& log)
{
    log.push_back(a.isCurrent() ? "start on a" : "start elsewhere");
    // Posted before the coroutine moves to b, so it must be logged ahead of "on b".
    b.async([&log] { log.push_back("queued on b first"); });
    co_await resumeOn(b);
    log.push_back(b.isCurrent() && !a.isCurrent() ? "on b" : "not on b");
    b.async([&log] { log.push_back("queued on b while there"); });
    // Already on b, yet the coroutine must still go through the queue: the work posted just above
    // has to run first.
    co_await resumeOn(b);
    log.push_back(b.isCurrent() ? "still on b" : "not on b");
    co_await resumeOn(a);
    log.push_back(a.isCurrent() && !b.isCurrent() ? "back on a" : "not on a");
}

TEST(Task, ResumeOnContinuesAsNewWorkOnTheTargetQueue)
{
    VirtualTime time;
    auto a = time.makeQueue("a");
    auto b = time.makeQueue("b");
    std::vector<std::string> log;
    spawn(*a, hop(*a, *b, log));
    time.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"start on a", "queued on b first", "on b", "queued on b while there",
                                             "still on b", "back on a"}));
}

// The pattern every sequence of the program follows: hold the owner weakly, check after each await.
struct Ticker : std::enable_shared_from_this<Ticker> {
    int ticks = 0;

    // Static, so the coroutine frame holds the weak pointer and no `this` that could dangle.
    static Task<void> tickEveryTwoSeconds(std::weak_ptr<Ticker> weak, Queue& queue, bool& ended)
    {
        for (;;) {
            co_await sleepFor(queue, 2s);
            // The strong reference lasts for one pass of the loop and is gone before the next
            // sleep, so a sleeping sequence does not keep its owner alive.
            auto self = weak.lock();
            if (!self) {
                ended = true;
                co_return;
            }
            ++self->ticks;
        }
    }
};

TEST(Task, SequenceWhoseOwnerIsGoneEndsAtItsNextWakeWithoutTouchingIt)
{
    VirtualTime time;
    auto queue = time.makeQueue("q");
    auto ticker = std::make_shared<Ticker>();
    bool ended = false;
    spawn(*queue, Ticker::tickEveryTwoSeconds(ticker, *queue, ended));
    time.advance(5s);
    // Wakes at 2 s and 4 s have passed; the next is due at 6 s.
    EXPECT_EQ(ticker->ticks, 2);

    ticker.reset();
    // Moves from 5 s to 7 s, past the wake at 6 s that finds the owner gone.
    time.advance(2s);
    EXPECT_TRUE(ended);
    // The ended sequence must not have scheduled another sleep.
    EXPECT_EQ(time.pendingCount(), 0u);
}

Task<void> sleepForAnHour(Queue& queue, [[maybe_unused]] std::shared_ptr<int> token, bool& resumed)
{
    co_await sleepFor(queue, 1h);
    resumed = true;
}

// The token stays in this outer frame while the inner one gets a separate copy of the int.
// Watching the token thus shows that dropping the innermost sleep also frees the coroutine
// awaiting it.
Task<void> outerSleeper(Queue& queue, std::shared_ptr<int> token, bool& resumed)
{
    co_await sleepForAnHour(queue, std::make_shared<int>(*token), resumed);
    resumed = true;
}

// What is destroyed, and whether the task has started by then.
enum class Drop { queueBeforeStart, queueWhileSuspended, harnessWhileSuspended };

class DroppedSequence : public testing::TestWithParam<Drop> {};

TEST_P(DroppedSequence, IsFreedAndNeverResumed)
{
    auto time = std::make_unique<VirtualTime>();
    auto queue = time->makeQueue("q");
    auto token = std::make_shared<int>(1);
    std::weak_ptr<int> watch = token;
    bool resumed = false;
    // Moves the token into the task, leaving the test with only the weak pointer.
    spawn(*queue, outerSleeper(*queue, std::move(token), resumed));
    // Without advancing, the task stays queued and its body has not begun. The other cases go one
    // minute into the hour and check that the frame is still alive, so that the later expiry means
    // something.
    if (GetParam() != Drop::queueBeforeStart) {
        time->advance(1min);
        ASSERT_FALSE(watch.expired());
    }

    if (GetParam() == Drop::harnessWhileSuspended) {
        time.reset();
    } else {
        queue.reset();
    }

    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(resumed);
    if (time) {
        // Goes well past the hour, so a wake-up left behind would fire now and set the flag.
        time->advance(2h);
        EXPECT_FALSE(resumed);
    }
}

std::string dropName(const testing::TestParamInfo<Drop>& param)
{
    // Indexed by the enumerator's value, so the order must match Drop.
    static const char* const names[] = {"QueueBeforeStart", "QueueWhileSuspended", "HarnessWhileSuspended"};
    return names[static_cast<int>(param.param)];
}

INSTANTIATE_TEST_SUITE_P(Drops, DroppedSequence,
                         testing::Values(Drop::queueBeforeStart, Drop::queueWhileSuspended,
                                         Drop::harnessWhileSuspended), dropName);

// Finishes without ever suspending, the case in which the awaiter could be continued from inside
// the callee.
Task<int> one() { co_return 1; }

Task<void> sumOnes(int count, long& total)
{
    for (int i = 0; i < count; ++i) {
        total += co_await one();
    }
}

TEST(Task, AwaitingTasksThatFinishAtOnceDoesNotGrowTheStack)
{
    VirtualTime time;
    auto queue = time.makeQueue("q");
    long total = 0;
    // If each await left even a small stack frame behind, a million of them would overflow the
    // stack.
    spawn(*queue, sumOnes(1'000'000, total));
    time.runUntilIdle();
    EXPECT_EQ(total, 1'000'000);
}

} // namespace
} // namespace tarn
