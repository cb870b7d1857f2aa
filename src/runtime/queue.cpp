/*
 * Lets delayed work be claimed once: take and cancel both swap the closure out under the mutex, so
 * whichever comes first decides whether it runs. Timer holds a share of that state and cancels it
 * when destroyed or overwritten, unless detach released it.
 */
#include "runtime/queue.h"

#include <utility>

namespace tarn {

namespace detail {

TimerState::TimerState(std::function<void()> work) : work(std::move(work)) {}

std::function<void()> TimerState::take()
{
    std::lock_guard lock(mutex);
    // A plain move could leave the function in an unspecified state; pending needs it empty.
    return std::exchange(work, nullptr);
}

void TimerState::cancel()
{
    std::function<void()> dropped;
    {
        std::lock_guard lock(mutex);
        dropped = std::exchange(work, nullptr);
    }
    // `dropped` is destroyed outside the lock: its captures may own timers of their own.
}

bool TimerState::pending() const
{
    std::lock_guard lock(mutex);
    return static_cast<bool>(work);
}

} // namespace detail

Timer::Timer(std::shared_ptr<detail::TimerState> state) : state(std::move(state)) {}

Timer& Timer::operator=(Timer&& other) noexcept
{
    if (this != &other) {
        cancel();
        state = std::move(other.state);
    }
    return *this;
}

Timer::~Timer() { cancel(); }

void Timer::cancel()
{
    if (state) {
        state->cancel();
        state.reset();
    }
}

void Timer::detach() { state.reset(); }

bool Timer::pending() const { return state && state->pending(); }

} // namespace tarn
