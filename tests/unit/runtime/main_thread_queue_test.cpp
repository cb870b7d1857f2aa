/*
 * Checks a queue that has no thread of its own: work runs inside run() or runFor() on the thread
 * that calls them, until stop() or the time limit ends the call. Work may be posted before or
 * during a run, also from another thread. Plain locals suffice for results because the work runs
 * on the test's thread and the second thread is joined before they are read.
 */
#include "runtime/main_thread_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace tarn {
namespace {

using namespace std::chrono_literals;

TEST(MainThreadQueue, RunsWorkOnTheCallingThreadUntilStoppedFromAnotherThread)
{
    MainThreadQueue main;
    std::promise<void> started;
    std::promise<std::thread::id> postedFromOtherThread;
    bool currentInWork = false;
    std::thread::id workThread;
    main.async([&] {
        currentInWork = main.isCurrent();
        workThread = std::this_thread::get_id();
        started.set_value();
    });

    bool currentElsewhere = true;
    std::thread::id postedWorkThread;
    std::thread other([&] {
        // Waits until work is running, which proves run() is active before this thread posts.
        started.get_future().wait();
        currentElsewhere = main.isCurrent();
        auto ranOn = postedFromOtherThread.get_future();
        main.async([&] { postedFromOtherThread.set_value(std::this_thread::get_id()); });
        // Blocks until the posted work has run, so the stop() that follows cannot overtake it.
        postedWorkThread = ranOn.get();
        main.stop();
    });
    main.run();
    other.join();

    EXPECT_TRUE(currentInWork);
    EXPECT_EQ(workThread, std::this_thread::get_id());
    EXPECT_EQ(postedWorkThread, std::this_thread::get_id());
    EXPECT_FALSE(currentElsewhere);
    EXPECT_FALSE(main.isCurrent());
}

TEST(MainThreadQueue, StopBeforeRunReturnsAtOnceAndKeepsWorkForTheNextRun)
{
    MainThreadQueue main;
    int ran = 0;
    // The request is remembered: the next run() uses it up and returns with the work still queued.
    main.stop();
    main.async([&] { ++ran; });
    main.run();
    EXPECT_EQ(ran, 0);

    // Queued behind the kept increment, so the second run counts to 1 before it stops.
    main.async([&] { main.stop(); });
    main.run();
    EXPECT_EQ(ran, 1);
}

TEST(MainThreadQueue, RunForEndsAtStopOrWhenTimeIsUpAndRunsDelayedWork)
{
    MainThreadQueue main;
    bool delayedRan = false;
    main.asyncAfter(1ms, [&] {
        delayedRan = true;
        main.stop();
    }).detach();
    main.runFor(1h); // returns through stop(), long before the hour
    EXPECT_TRUE(delayedRan);

    main.runFor(10ms); // nothing to do: returns when the time is up
    int ran = 0;
    main.async([&] {
        ++ran;
        main.stop();
    });
    // Shows that an earlier timeout leaves no stop request behind that would end this run early.
    main.run();
    EXPECT_EQ(ran, 1);
}

} // namespace
} // namespace tarn
