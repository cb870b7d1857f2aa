#pragma once

// The Asio loop behind the real queues. Only the runtime and the platform backends include this
// header: backends put their sockets and timers on a queue's io_context so that completions
// arrive as that queue's work. Everything else sees a Queue (runtime/serial_queue.h).

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <vector>

#include "runtime/queue.h"

namespace tarn {

namespace detail {

// One io_context plus the delayed work of one queue; whichever thread calls run() runs the work.
// Delayed work is kept in our own heap ordered by (due time, scheduling order) behind a single
// steady_timer, because Asio's timer queue does not promise any order for equal expiry times.
class AsioLoop {
public:
    AsioLoop();
    AsioLoop(const AsioLoop&) = delete;
    AsioLoop& operator=(const AsioLoop&) = delete;

    asio::io_context& context() { return io; }
    // Any thread.
    void post(std::function<void()> work);
    Timer postAfter(std::chrono::nanoseconds delay, std::function<void()> work);
    // Runs work on the calling thread until stop(); runFor also returns after `duration`.
    void run();
    void runFor(std::chrono::nanoseconds duration);
    // Any thread. Makes run() return after the work that is running (and the next run() return
    // at once, until restart()).
    void stop();
    void restart();
    bool stopped() const { return io.stopped(); }
    bool isCurrent() const;

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Delayed {
        TimePoint due;
        std::uint64_t sequence;
        std::shared_ptr<TimerState> state;
    };
    struct Later {
        bool operator()(const Delayed& a, const Delayed& b) const
        {
            return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
        }
    };

    // These run on the loop's thread only.
    void insert(TimePoint due, std::shared_ptr<TimerState> state);
    void arm(TimePoint due);
    void runDue();

    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> keepRunning;
    asio::steady_timer wakeup;
    std::priority_queue<Delayed, std::vector<Delayed>, Later> delayed;
    std::uint64_t nextSequence = 0;
    TimePoint armedFor = TimePoint::max();
};

} // namespace detail

// The io_context behind `queue` when it is a real serial queue; null for other queues (virtual
// time in tests, the application's main queue). I/O objects made on it complete as work of the
// queue and must be destroyed before it.
asio::io_context* asioContext(Queue& queue);

} // namespace tarn
