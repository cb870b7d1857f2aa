#pragma once

// Awaits that go through a queue, so a task waits in the queue's time: real time on real queues,
// virtual time under the test harness.

#include <chrono>
#include <coroutine>

#include "runtime/queue.h"
#include "runtime/task.h"

namespace tarn {

// `co_await resumeOn(queue)`: continues the task as new work on `queue`, even when it already
// runs there (work queued before it runs first). `queue` must outlive the hop.
class [[nodiscard]] ResumeOn {
public:
    explicit ResumeOn(Queue& queue) : queue(queue) {}
    bool await_ready() const noexcept { return false; }
    template <typename P>
    void await_suspend(std::coroutine_handle<P> awaiting)
    {
        // Once posted, another thread may resume the task and free this awaiter: touch nothing after.
        queue.async(detail::resumeWork(awaiting, detail::promiseOf(awaiting)));
    }
    void await_resume() const noexcept {}

private:
    Queue& queue;
};

inline ResumeOn resumeOn(Queue& queue) { return ResumeOn(queue); }

// `co_await sleepFor(queue, 2s)`: continues the task on `queue` once `delay` has passed on the
// queue's clock (asyncAfter). Always suspends, even for a zero delay. Nothing cancels it: the task
// checks its owner when it wakes (see runtime/task.h). `queue` must outlive the sleep.
class [[nodiscard]] SleepFor {
public:
    SleepFor(Queue& queue, std::chrono::nanoseconds delay) : queue(queue), delay(delay) {}
    bool await_ready() const noexcept { return false; }
    template <typename P>
    void await_suspend(std::coroutine_handle<P> awaiting)
    {
        queue.asyncAfter(delay, detail::resumeWork(awaiting, detail::promiseOf(awaiting))).detach();
    }
    void await_resume() const noexcept {}

private:
    Queue& queue;
    std::chrono::nanoseconds delay;
};

inline SleepFor sleepFor(Queue& queue, std::chrono::nanoseconds delay) { return SleepFor(queue, delay); }

} // namespace tarn
