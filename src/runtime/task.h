#pragma once

// Asynchronous sequences as coroutines. A Task<T> is lazy: it starts when awaited (by another
// task) or when spawned on a queue, and it runs on whatever thread resumes it. The awaits of
// runtime/awaitables.h and runtime/one_shot.h go through queues and their clocks, so a sequence
// runs in virtual time under the test harness exactly as it runs for real.
//
// How the rest of the program stops a sequence whose owner is gone: the coroutine holds its owner
// by std::weak_ptr (never by shared_ptr or `this` across an await), locks it after every await
// and returns when it is gone or when its generation counter has moved on. Pending awaits are not
// cancelled from outside; a sleep simply ends, the coroutine finds its owner gone and finishes.
// A OneShot the owner holds is cancelled when the owner goes, which wakes its waiter.
//
//   static Task<void> redial(std::weak_ptr<Session> weak, Queue& queue, std::uint64_t generation)
//   {
//       co_await sleepFor(queue, 1s);
//       auto self = weak.lock();
//       if (!self || self->stopped || self->dialGeneration != generation) {
//           co_return;
//       }
//       self->dial();
//   }
//   spawn(*queue, redial(weak_from_this(), *queue, dialGeneration));
//
// A suspended sequence is never leaked: when the work that was to resume it is dropped (its queue
// was destroyed first), the whole spawned sequence is destroyed, on the thread that dropped it.

#include <atomic>
#include <cassert>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include "runtime/queue.h"

namespace tarn {

template <typename T = void>
class Task;

namespace detail {

// What every coroutine of ours records, so that a suspended sequence can be found, from its
// innermost frame, up to the spawned frame at its root.
struct PromiseBase {
    // The coroutine awaiting this one, continued when this one finishes.
    std::coroutine_handle<> continuation;
    // Its promise; null at the root.
    PromiseBase* parent = nullptr;
    // True for the frame made by spawn(), which owns the sequence and frees itself.
    bool spawned = false;
};

// The right to continue a suspended sequence, handed to a queue as work. Running it resumes the
// coroutine; dropping it unrun destroys the sequence from its spawned root.
class Resumption {
public:
    Resumption(std::coroutine_handle<> handle, PromiseBase& promise) : handle(handle), promise(&promise) {}
    ~Resumption();
    Resumption(const Resumption&) = delete;
    Resumption& operator=(const Resumption&) = delete;

    void operator()();

private:
    std::coroutine_handle<> handle;
    PromiseBase* promise;
};

// Queue work that resumes `handle` (shared, because std::function must be copyable).
std::function<void()> resumeWork(std::coroutine_handle<> handle, PromiseBase& promise);

template <typename P>
PromiseBase& promiseOf(std::coroutine_handle<P> handle)
{
    static_assert(std::is_base_of_v<PromiseBase, P>, "only tarn::Task coroutines can await this");
    return handle.promise();
}

template <typename T>
class TaskResult {
public:
    void return_value(T value) { result.template emplace<1>(std::move(value)); }
    void unhandled_exception() { result.template emplace<2>(std::current_exception()); }
    T take()
    {
        if (result.index() == 2) {
            std::rethrow_exception(std::get<2>(result));
        }
        return std::move(std::get<1>(result));
    }

private:
    std::variant<std::monostate, T, std::exception_ptr> result;
};

template <>
class TaskResult<void> {
public:
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }
    void take()
    {
        if (error) {
            std::rethrow_exception(error);
        }
    }

private:
    std::exception_ptr error;
};

} // namespace detail

// A lazily started coroutine with one awaiter. Its result (a value or an exception) goes to the
// coroutine that awaits it. After `co_await task` the awaiter runs where the task finished: hop
// with resumeOn when the queue matters. Destroying a Task that never started destroys its frame.
template <typename T>
class [[nodiscard]] Task {
    static_assert(!std::is_reference_v<T>, "return values, not references");

public:
    struct promise_type : detail::PromiseBase, detail::TaskResult<T> {
        Task get_return_object() noexcept { return Task(Handle::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        auto final_suspend() noexcept
        {
            struct Final {
                bool await_ready() noexcept { return false; }
                std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> done) noexcept
                {
                    // Second to arrive continues the awaiter: here when it already suspended.
                    if (done.promise().finishedOrSuspended.exchange(true, std::memory_order_acq_rel)) {
                        return done.promise().continuation;
                    }
                    return std::noop_coroutine();
                }
                void await_resume() noexcept {}
            };
            return Final{};
        }

        // Set by whichever comes first: the task finishing, or its awaiter suspending.
        std::atomic<bool> finishedOrSuspended{false};
    };
    using Handle = std::coroutine_handle<promise_type>;

    class Awaiter {
    public:
        explicit Awaiter(Handle child) : child(child) {}
        bool await_ready() const noexcept { return false; }
        // Starts the task here. A task that finishes before its first real suspension lets the
        // awaiter go on without suspending; one that finishes later continues its awaiter by
        // symmetric transfer. (GCC makes that transfer a tail call only with sibling-call
        // optimisation, so loops over tasks that finish at once must not rely on it.)
        template <typename P>
        bool await_suspend(std::coroutine_handle<P> awaiting)
        {
            assert(child && !child.promise().continuation && "a Task is awaited once");
            child.promise().continuation = awaiting;
            child.promise().parent = &detail::promiseOf(awaiting);
            child.resume();
            // Once this exchange has happened the task may finish on another thread and resume
            // the awaiter: touch nothing after it.
            return !child.promise().finishedOrSuspended.exchange(true, std::memory_order_acq_rel);
        }
        T await_resume() { return child.promise().take(); }

    private:
        Handle child;
    };

    // `co_await std::move(task)` or `co_await makeTask()`: starts it, continues when it finishes.
    Awaiter operator co_await() && noexcept { return Awaiter(handle); }

    Task(Task&& other) noexcept : handle(std::exchange(other.handle, {})) {}
    Task& operator=(Task&& other) noexcept
    {
        if (this != &other) {
            destroy();
            handle = std::exchange(other.handle, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { destroy(); }

private:
    explicit Task(Handle handle) : handle(handle) {}
    void destroy()
    {
        if (handle) {
            std::exchange(handle, {}).destroy();
        }
    }

    Handle handle;
};

// Starts `task` as new work on `queue`, owned by nobody: its frames free themselves when it
// finishes. An exception leaving a spawned task ends the program (nobody could handle it); catch
// inside. If the queue is destroyed before the work runs, the task never starts and is freed.
void spawn(Queue& queue, Task<void> task);

} // namespace tarn
