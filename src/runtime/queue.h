#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tarn {

namespace detail {
struct TimerState;
}

// A handle to delayed work scheduled with Queue::asyncAfter. Destroying or cancelling the
// handle guarantees the work never starts; work that already started runs to its end.
// Cancellation may be requested from any thread.
class [[nodiscard]] Timer {
public:
    Timer() = default;
    explicit Timer(std::shared_ptr<detail::TimerState> state);
    Timer(Timer&&) noexcept = default;
    Timer& operator=(Timer&& other) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    void cancel();
    // Lets the work run even though the handle goes away (fire and forget).
    void detach();
    // True while the work is scheduled and neither started nor cancelled.
    bool pending() const;

private:
    std::shared_ptr<detail::TimerState> state;
};

// A serial queue: closures run one at a time, in submission order, never concurrently.
// async and asyncAfter may be called from any thread, including the queue's own.
// Delayed work with equal due times runs in the order it was scheduled.
class Queue {
public:
    virtual ~Queue() = default;

    virtual const std::string& label() const = 0;
    virtual void async(std::function<void()> work) = 0;
    virtual Timer asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work) = 0;
    // True when called from work that this queue is running.
    virtual bool isCurrent() const = 0;
};

namespace detail {

// Shared between a Timer handle and the queue that will run the work.
struct TimerState {
    // Takes the work out if it is still due to run; empty when cancelled or already taken.
    std::function<void()> take();
    void cancel();
    bool pending() const;

    explicit TimerState(std::function<void()> work);

private:
    mutable std::mutex mutex;
    std::function<void()> work;
};

} // namespace detail

} // namespace tarn
