/*
 * Checks the queue returned by makeAsioQueue against real threads and real time. The test thread
 * posts work, then blocks in await() on a promise that the work fulfils. Plain locals shared with
 * the work are written on the queue and read by the test once such a promise has been kept, which
 * gives the ordering that makes the reads free of races. Timer tests hold the queue shut with a
 * Gate so that their outcome does not depend on scheduling luck. The destruction tests give queued
 * closures a shared token and watch it through a weak_ptr to see when they are freed.
 */
#include "runtime/asio_queue.h"
#include "runtime/asio_loop.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/awaitables.h"
#include "runtime/task.h"
#include "runtime/virtual_time.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;

// Upper bound for waits that normally end much sooner, so its length costs time only when
// something is stuck.
constexpr auto generous = 30s;

// Bounded replacement for future.get(), which would block forever if the work never ran.
template <typename T>
T await(std::future<T> future)
{
    if (future.wait_for(generous) != std::future_status::ready) {
        // FAIL() and ASSERT_* return without a value and so cannot be used in a function returning
        // T. ADD_FAILURE reports the message and carries on to the abort.
        ADD_FAILURE() << "the queue did not run the work";
        std::abort(); // the work still references this test's locals
    }
    return future.get();
}

// Holds the queue closed until opened, so that everything scheduled meanwhile is due when it runs.
class Gate {
public:
    explicit Gate(Queue& queue)
    {
        // The queue's thread blocks inside this first piece of work. In the initializer `opened`
        // is the member promise; in the body it is the captured future. The closure owns that
        // future and refers to nothing in the Gate. A Gate destroyed unopened releases the queue
        // too, because an abandoned promise makes its future ready.
        queue.async([opened = opened.get_future().share()] { opened.wait(); });
    }
    // Call at most once: a second set_value on the same promise throws.
    void open() { opened.set_value(); }

private:
    std::promise<void> opened;
};

TEST(AsioQueue, RunsWorkInSubmissionOrderOnItsOwnThread)
{
    auto queue = makeAsioQueue("sender.video");
    std::vector<int> order; // touched on the queue only
    for (int i = 0; i < 1000; ++i) {
        queue->async([&order, i] { order.push_back(i); });
    }
    // Snapshot taken on the queue, so that the test thread compares a copy instead of reading
    // state the queue may still use.
    struct Seen {
        std::vector<int> order;
        bool current;
        std::thread::id thread;
    };
    auto seen = std::make_shared<std::promise<Seen>>();
    // Posted last, so under submission order it sees all 1000 entries. A queue that reordered work
    // would show up as a short or shuffled vector.
    queue->async([&, seen] { seen->set_value({order, queue->isCurrent(), std::this_thread::get_id()}); });

    const Seen s = await(seen->get_future());
    std::vector<int> expected(1000);
    for (int i = 0; i < 1000; ++i) {
        expected[static_cast<std::size_t>(i)] = i;
    }
    EXPECT_EQ(s.order, expected);
    EXPECT_TRUE(s.current);
    EXPECT_NE(s.thread, std::this_thread::get_id());
    EXPECT_FALSE(queue->isCurrent());
}

// The pair holds the label given to the queue and the thread name expected from it.
class AsioQueueName : public testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(AsioQueueName, NamesItsThreadAfterTheLabel)
{
    const auto& [label, threadName] = GetParam();
    auto queue = makeAsioQueue(label);
    EXPECT_EQ(queue->label(), label);
    auto name = std::make_shared<std::promise<std::string>>();
    // The thread asks for its own name from inside work, as pthread_self() must be evaluated on
    // the queue's thread.
    queue->async([name] {
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name->set_value(buffer);
    });
    EXPECT_EQ(await(name->get_future()), threadName);
}

// Linux keeps at most 15 characters of a thread name plus the terminator. "usbmux.watcher" has 14
// and survives whole; "sender.video.backup" has 19 and is cut to "sender.video.ba", while label()
// still returns it in full.
INSTANTIATE_TEST_SUITE_P(Labels, AsioQueueName,
                         testing::Values(std::pair<std::string, std::string>{"log", "log"},
                                         std::pair<std::string, std::string>{"usbmux.watcher", "usbmux.watcher"},
                                         std::pair<std::string, std::string>{"sender.video.backup", "sender.video.ba"}));

TEST(AsioQueue, RunsDelayedWorkByDueTimeThenSchedulingOrder)
{
    auto queue = makeAsioQueue("q");
    std::vector<std::string> order;
    auto done = std::make_shared<std::promise<void>>();
    // Builds a closure that logs its name. The name is copied into it, while `order` is the test's
    // own vector.
    auto record = [&, done](std::string name) {
        return [&, done, name] {
            order.push_back(name);
            // The size grows by one per piece, so it equals 6 exactly once and the promise is
            // never set twice.
            if (order.size() == 6) {
                done->set_value();
            }
        };
    };
    // Without detach() the temporary Timer would be destroyed at the end of the statement, and
    // that cancels the work.
    queue->asyncAfter(300ms, record("300")).detach();
    queue->asyncAfter(100ms, record("100 first")).detach();
    queue->asyncAfter(200ms, record("200")).detach();
    queue->asyncAfter(100ms, record("100 second")).detach();
    queue->asyncAfter(0ms, record("0 first")).detach();
    queue->asyncAfter(0ms, record("0 second")).detach();

    await(done->get_future());
    EXPECT_EQ(order, (std::vector<std::string>{"0 first", "0 second", "100 first", "100 second", "200", "300"}));
}

enum class Fate { cancelHandle, destroyHandle, cancelFromEarlierWork, detach };

class AsioTimerFate : public testing::TestWithParam<Fate> {};

TEST_P(AsioTimerFate, OnlyDetachedWorkRuns)
{
    auto queue = makeAsioQueue("q");
    // With the queue closed, the switch below finishes before any timer work can run, even though
    // the delays are zero.
    Gate gate(*queue);
    bool ran = false; // touched on the queue only
    std::unique_ptr<Timer> timer;
    if (GetParam() == Fate::cancelFromEarlierWork) {
        // Scheduled before the work it cancels and due no later, so it runs first. It captures
        // `timer` by reference because the handle is not assigned until the next statement; the
        // closed gate ensures that it is set by then.
        queue->asyncAfter(0ms, [&] { timer->cancel(); }).detach();
    }
    timer = std::make_unique<Timer>(queue->asyncAfter(0ms, [&] { ran = true; }));
    switch (GetParam()) {
    case Fate::cancelHandle:
        timer->cancel();
        break;
    case Fate::destroyHandle:
        timer.reset();
        break;
    case Fate::cancelFromEarlierWork:
        break;
    case Fate::detach:
        timer->detach();
        break;
    }
    auto done = std::make_shared<std::promise<bool>>();
    // Scheduled last, so the work under test has had its turn before `ran` is read, and the read
    // happens on the queue.
    queue->asyncAfter(0ms, [&, done] { done->set_value(ran); }).detach();
    gate.open();

    EXPECT_EQ(await(done->get_future()), GetParam() == Fate::detach);
}

std::string fateName(const testing::TestParamInfo<Fate>& param)
{
    // Indexed by the enumerator's value, so the order must match Fate.
    static const char* const names[] = {"CancelHandle", "DestroyHandle", "CancelFromEarlierWork", "Detach"};
    return names[static_cast<int>(param.param)];
}

INSTANTIATE_TEST_SUITE_P(Fates, AsioTimerFate,
                         testing::Values(Fate::cancelHandle, Fate::destroyHandle, Fate::cancelFromEarlierWork,
                                         Fate::detach), fateName);

TEST(AsioQueue, DestructionWaitsForRunningWorkAndDropsTheRest)
{
    auto queue = makeAsioQueue("q");
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    std::atomic<bool> laterRan = false;
    auto started = std::make_shared<std::promise<void>>();
    std::atomic<bool> runningWorkFinished = false;
    // Fetched up front so that the running work can observe the context while the test thread is
    // destroying the queue.
    asio::io_context& context = *asioContext(*queue);
    queue->async([&, started] {
        started->set_value();
        // Still running when destruction begins: it must be waited for, not cut short.
        const auto deadline = std::chrono::steady_clock::now() + generous;
        // Keeps the work busy until the context is stopped, which puts its last steps inside the
        // queue's destruction. The deadline prevents an endless spin.
        while (!context.stopped() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        runningWorkFinished = true;
    });
    // Three kinds of waiting work are covered: plain, already due and an hour away. Each closure
    // holds the token, so it expires only when all three have been freed.
    queue->async([&laterRan, token] { laterRan = true; });
    queue->asyncAfter(0ms, [&laterRan, token] { laterRan = true; }).detach();
    queue->asyncAfter(1h, [&laterRan, token] { laterRan = true; }).detach();
    token.reset();
    // Destruction must not begin before the first piece is running, or that piece might be dropped
    // with the rest.
    await(started->get_future());

    queue.reset();
    EXPECT_TRUE(runningWorkFinished);
    EXPECT_FALSE(laterRan);
    EXPECT_TRUE(watch.expired());
}

TEST(AsioQueue, CanBeDestroyedByItsOwnWork)
{
    auto queue = makeAsioQueue("q");
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    auto done = std::make_shared<std::promise<void>>();
    // Still names the queue after the owning pointer has moved into the closure below.
    Queue& raw = *queue;
    raw.asyncAfter(1h, [token] {}).detach();
    token.reset();
    raw.async([last = std::move(queue), done]() mutable {
        last.reset(); // the final reference: the queue is destroyed on its own thread
        // Reached only if destroying the queue from its own thread returns, rather than waiting
        // for that same thread to finish.
        done->set_value();
    });
    await(done->get_future());
    // The thread frees what is left once that work has returned.
    const auto deadline = std::chrono::steady_clock::now() + generous;
    // Nothing signals the moment of that freeing, so the test has to poll for it.
    while (!watch.expired() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(watch.expired());
}

// The token is a by-value parameter and therefore lives in the coroutine frame. It expires when
// the frame is destroyed, which is its whole purpose here.
Task<void> sleepOnQueue(Queue& queue, [[maybe_unused]] std::shared_ptr<int> token, std::atomic<bool>& resumed)
{
    co_await sleepFor(queue, 1h);
    resumed = true;
}

TEST(AsioQueue, DestructionFreesTasksSuspendedOnIt)
{
    auto queue = makeAsioQueue("q");
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    std::atomic<bool> resumed = false;
    spawn(*queue, sleepOnQueue(*queue, std::move(token), resumed));
    auto passed = std::make_shared<std::promise<void>>();
    // Queued behind the task's first step, so once it has run the task is suspended in its sleep.
    queue->async([passed] { passed->set_value(); });
    await(passed->get_future());

    queue.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(resumed);
}

TEST(AsioQueue, CompletionsOfIoObjectsOnItsContextRunAsItsWork)
{
    auto queue = makeAsioQueue("q");
    ASSERT_NE(asioContext(*queue), nullptr);
    VirtualTime time;
    EXPECT_EQ(asioContext(*time.makeQueue("virtual")), nullptr);

    // Declared after the queue and so destroyed before it: an asio I/O object must not outlive its
    // context.
    asio::steady_timer timer(*asioContext(*queue), 1ms);
    auto current = std::make_shared<std::promise<bool>>();
    timer.async_wait([&, current](const std::error_code&) { current->set_value(queue->isCurrent()); });
    EXPECT_TRUE(await(current->get_future()));
}

} // namespace
} // namespace tarn
