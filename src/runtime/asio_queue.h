#pragma once

// Real queues on Asio. Only platform backends include this header: they put their sockets and
// timers on a queue's io_context so that completions arrive as that queue's work. Everything else
// sees a Queue (runtime/serial_queue.h).

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <string>
#include <thread>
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

// A serial queue with a thread of its own, named after its label (the first 15 bytes, the
// kernel's limit). Work runs one piece at a time in submission order; delayed work by due time,
// then scheduling order. Work must not throw: an exception leaving work ends the program.
class AsioQueue final : public Queue {
public:
    explicit AsioQueue(std::string label);
    // Stops after the work that is running and drops work not yet started. Destroyed from its
    // own work, it cannot wait for its thread, which then ends by itself once that work returns.
    ~AsioQueue() override;
    AsioQueue(const AsioQueue&) = delete;
    AsioQueue& operator=(const AsioQueue&) = delete;

    const std::string& label() const override { return name; }
    void async(std::function<void()> work) override;
    Timer asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work) override;
    bool isCurrent() const override;

    // The io_context that runs this queue's work: completions of I/O objects made on it arrive
    // as work of this queue. Those objects must be destroyed before the queue.
    asio::io_context& context();

private:
    std::string name;
    std::shared_ptr<detail::AsioLoop> loop;
    std::thread thread;
};

std::shared_ptr<AsioQueue> makeAsioQueue(std::string label);

// The io_context behind `queue` when it is a real serial queue; null for other queues (virtual
// time in tests, the application's main queue).
asio::io_context* asioContext(Queue& queue);

} // namespace tarn
