#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "runtime/clock.h"
#include "runtime/queue.h"

namespace tarn {

// Deterministic time for tests. Every queue made here runs its work on the thread that calls
// runUntilIdle / advance (the test thread); the clock moves only when the test advances it.
// Work due at the same instant runs in the order it was scheduled, across all queues, and a
// queue's isCurrent() is true only while its own work runs.
// Threads: running and advancing from the test thread only. Like every Queue, the queues accept
// async / asyncAfter from any thread, and the clock may be read from any thread.
class VirtualTime {
public:
    // `start` is the wall time at uptime zero.
    explicit VirtualTime(WallTime start = WallTime(std::chrono::seconds(1'750'000'000)));
    // Drops the work that never ran.
    ~VirtualTime();
    VirtualTime(const VirtualTime&) = delete;
    VirtualTime& operator=(const VirtualTime&) = delete;

    // Lives as long as the harness.
    Clock& clock();
    // A queue that runs on this harness. Destroying it drops its work that has not run, as a real
    // queue does; work given to it after the harness is gone is dropped at once.
    std::shared_ptr<Queue> makeQueue(std::string label);

    // Runs every piece of work that is due now, including work that it schedules for now.
    // Returns how many pieces ran. Must not be called from work (asserts; returns 0 without
    // asserts); the same holds for advance and advanceToNext.
    std::size_t runUntilIdle();
    // Moves the clock forward by `duration` (not negative), running due work on the way with the
    // clock set to each piece's own due instant. Returns how many pieces ran.
    std::size_t advance(std::chrono::nanoseconds duration);
    // Moves the clock to the next work due within `limit` and runs everything due at that
    // instant; returns false, without moving the clock, if no work is due within `limit`.
    bool advanceToNext(std::chrono::nanoseconds limit = std::chrono::hours(24));
    // Moves the wall clock without moving uptime (a user changing the system time).
    void shiftWallClock(std::chrono::nanoseconds delta);

    // Uptime since the harness was made.
    std::chrono::nanoseconds elapsed() const;
    // Work scheduled and neither run nor cancelled.
    std::size_t pendingCount() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl;
};

} // namespace tarn
