/*
 * Checks a one-time result slot that a coroutine waits on and other code settles with a value, an
 * error or a cancellation. Most tests spawn a small coroutine on a virtual queue, run it until it
 * suspends in wait(), settle the slot and run again to let the result land in an optional. An
 * empty optional therefore means that the waiter has not continued yet. The last test repeats this
 * with a real thread to check where the waiter resumes.
 */
#include "runtime/one_shot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "runtime/serial_queue.h"
#include "runtime/virtual_time.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using IntResult = OneShot<int>::Result;

// Takes everything by reference, so the caller's locals must outlive the coroutine.
Task<void> awaitInto(OneShot<int>& shot, Queue& queue, std::optional<IntResult>& out)
{
    out = co_await shot.wait(queue);
}

TEST(OneShot, ResumesItsWaiterOnceAsWorkOfTheWaitersQueue)
{
    VirtualTime time;
    auto queue = time.makeQueue("q");
    OneShot<int> shot;
    std::optional<IntResult> out;
    spawn(*queue, awaitInto(shot, *queue, out));
    // Runs the coroutine up to its wait; without this, resume() would settle the slot before
    // anyone waits on it.
    time.runUntilIdle();

    // The first settlement wins and returns true. Later ones of whatever kind return false and
    // leave the 42 in place.
    EXPECT_TRUE(shot.resume(42));
    EXPECT_FALSE(out) << "the waiter must not run inside resume()";
    EXPECT_FALSE(shot.resume(7));
    EXPECT_FALSE(shot.fail(std::make_error_code(std::errc::connection_refused)));
    EXPECT_FALSE(shot.cancel());
    EXPECT_TRUE(shot.settled());

    time.runUntilIdle();
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, IntResult(42));
}

// One way to settle the slot, the moment to do it and what the waiter must receive.
struct Settlement {
    const char* name;
    // True settles before the coroutine is spawned, so the slot has to keep the result for a
    // waiter that comes later.
    bool beforeWait;
    std::function<void(OneShot<int>&)> settle;
    IntResult expected;
};

class OneShotSettlement : public testing::TestWithParam<Settlement> {};

TEST_P(OneShotSettlement, ReachesTheWaiter)
{
    const Settlement& c = GetParam();
    VirtualTime time;
    auto queue = time.makeQueue("q");
    OneShot<int> shot;
    std::optional<IntResult> out;
    if (c.beforeWait) {
        c.settle(shot);
    }
    spawn(*queue, awaitInto(shot, *queue, out));
    time.runUntilIdle();
    if (!c.beforeWait) {
        // Confirms that the waiter really is suspended, so the result below can come only from
        // settle().
        EXPECT_FALSE(out);
        c.settle(shot);
        time.runUntilIdle();
    }
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, c.expected);
}

// At namespace scope, so the captureless lambdas below can use it.
const auto refused = std::make_error_code(std::errc::connection_refused);

INSTANTIATE_TEST_SUITE_P(
    Cases, OneShotSettlement,
    testing::Values(
        Settlement{"ValueAfterWait", false, [](auto& s) { s.resume(5); }, IntResult(5)},
        Settlement{"ValueBeforeWait", true, [](auto& s) { s.resume(5); }, IntResult(5)},
        Settlement{"ErrorAfterWait", false, [](auto& s) { s.fail(refused); }, tl::make_unexpected(refused)},
        Settlement{"ErrorBeforeWait", true, [](auto& s) { s.fail(refused); }, tl::make_unexpected(refused)},
        Settlement{"CancelAfterWait", false, [](auto& s) { s.cancel(); }, tl::make_unexpected(cancellationError())},
        Settlement{"CancelBeforeWait", true, [](auto& s) { s.cancel(); }, tl::make_unexpected(cancellationError())}),
    [](const testing::TestParamInfo<Settlement>& test) { return std::string(test.param.name); });

TEST(OneShot, DestroyingItUnsettledCancelsTheWaiter)
{
    VirtualTime time;
    auto queue = time.makeQueue("q");
    // On the heap so that it can be destroyed while the coroutine is still suspended on it.
    auto shot = std::make_unique<OneShot<int>>();
    std::optional<IntResult> out;
    spawn(*queue, awaitInto(*shot, *queue, out));
    time.runUntilIdle();

    // The waiter resumes only in the next run, when the slot no longer exists, so its cancellation
    // result cannot be read from the slot.
    shot.reset();
    time.runUntilIdle();
    ASSERT_TRUE(out);
    ASSERT_FALSE(out->has_value());
    EXPECT_TRUE(isCancellation(out->error()));
}

Task<void> awaitVoid(OneShot<void>& shot, Queue& queue, std::optional<OneShot<void>::Result>& out)
{
    out = co_await shot.wait(queue);
}

TEST(OneShot, VoidWaiterIsResumedWithoutAValue)
{
    VirtualTime time;
    auto queue = time.makeQueue("q");
    OneShot<void> shot;
    std::optional<OneShot<void>::Result> out;
    spawn(*queue, awaitVoid(shot, *queue, out));
    time.runUntilIdle();
    EXPECT_TRUE(shot.resume());
    time.runUntilIdle();
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->has_value());
}

// What the waiter saw when it continued: the result, whether its queue was current, and the
// thread.
struct Landing {
    IntResult result;
    bool onQueue;
    std::thread::id thread;
};

// The promise is shared by value, so the coroutine frame keeps it alive until the result has been
// reported.
Task<void> awaitAndReport(OneShot<int>& shot, Queue& queue, std::shared_ptr<std::promise<Landing>> landed)
{
    IntResult result = co_await shot.wait(queue);
    landed->set_value({result, queue.isCurrent(), std::this_thread::get_id()});
}

TEST(OneShot, SettledOnAnotherThreadContinuesOnTheWaitersQueue)
{
    auto queue = makeSerialQueue("oneshot.test");
    std::promise<std::thread::id> queueThread;
    // Records the queue's thread id for the comparison at the end. It is queued ahead of the
    // coroutine, so the id is available once the coroutine has landed.
    queue->async([&] { queueThread.set_value(std::this_thread::get_id()); });
    OneShot<int> shot;
    auto landed = std::make_shared<std::promise<Landing>>();
    auto landing = landed->get_future();
    spawn(*queue, awaitAndReport(shot, *queue, landed));

    // May settle before or after the coroutine reaches its wait, as nothing orders the two
    // threads. Either way the waiter must continue on its queue, not on this thread.
    std::thread settler([&] { shot.resume(9); });
    settler.join();

    ASSERT_EQ(landing.wait_for(30s), std::future_status::ready);
    const Landing l = landing.get();
    EXPECT_EQ(l.result, IntResult(9));
    EXPECT_TRUE(l.onQueue);
    EXPECT_EQ(l.thread, queueThread.get_future().get());
}

} // namespace
} // namespace tarn
