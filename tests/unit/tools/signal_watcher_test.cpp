#include "common/signal_watcher.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <future>

#include "runtime/serial_queue.h"

namespace tarn::tools {
namespace {

// The watcher blocks the signals before the test sends them to the whole process, and no
// other thread exists yet (threads started later inherit the block), so they reach nothing but
// the watcher.

TEST(SignalWatcherTest, WaitReturnsTheSignalThatArrived)
{
    auto watcher = SignalWatcher::make();
    ASSERT_TRUE(watcher) << watcher.error();
    for (int signal : {SIGTERM, SIGINT}) {
        ASSERT_EQ(kill(getpid(), signal), 0);
        EXPECT_EQ((*watcher)->wait(), signal);
    }
}

TEST(SignalWatcherTest, AWakeEndsEveryLaterWait)
{
    auto watcher = SignalWatcher::make();
    ASSERT_TRUE(watcher) << watcher.error();
    (*watcher)->wake();
    EXPECT_EQ((*watcher)->wait(), std::nullopt);
    EXPECT_EQ((*watcher)->wait(), std::nullopt);
}

TEST(SignalWatcherTest, ForwardsEachSignalToTheQueueUntilDestroyed)
{
    std::shared_ptr<Queue> queue; // outlives the watcher
    auto watcher = SignalWatcher::make();
    ASSERT_TRUE(watcher) << watcher.error();
    queue = makeSerialQueue("signals");

    std::promise<int> first;
    std::promise<int> second;
    int received = 0; // on the queue
    (*watcher)->forwardTo(*queue, [&](int signal) {
        (++received == 1 ? first : second).set_value(signal);
    });
    ASSERT_EQ(kill(getpid(), SIGINT), 0);
    EXPECT_EQ(first.get_future().get(), SIGINT);
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    EXPECT_EQ(second.get_future().get(), SIGTERM);
    watcher->reset(); // joins the forwarding thread, which is waiting
    queue.reset();
}

} // namespace
} // namespace tarn::tools
