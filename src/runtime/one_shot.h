#pragma once

#include <cassert>
#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include <tl/expected.hpp>

#include "runtime/queue.h"
#include "runtime/task.h"

namespace tarn {

// The error a waiter gets when the wait is called off (its owner stopped or went away).
inline std::error_code cancellationError() { return std::make_error_code(std::errc::operation_canceled); }
inline bool isCancellation(const std::error_code& error) { return error == std::errc::operation_canceled; }

// A one-shot waiter: one task awaits it once; it is settled once, with a value (resume) or an
// error (fail, cancel). Settling before the wait is fine: the wait then finds the result. Later
// settlements are ignored and return false. Destroying an unsettled OneShot cancels it.
// Settle from any thread: the waiting task always continues as new work on the queue given to
// wait(), never inside the settling call. That queue must outlive the OneShot (or its settlement).
template <typename T>
class OneShot {
public:
    using Result = tl::expected<T, std::error_code>;

private:
    struct State;

public:
    // What wait() returns; co_await it once, on the task that waits.
    class Awaiter {
    public:
        Awaiter(std::shared_ptr<State> state, Queue& queue) : state(std::move(state)), queue(queue) {}
        bool await_ready() const noexcept { return false; }
        template <typename P>
        void await_suspend(std::coroutine_handle<P> awaiting)
        {
            std::function<void()> work;
            Queue* target = &queue;
            {
                std::lock_guard lock(state->mutex);
                assert(!state->awaited && "a OneShot is awaited once");
                state->awaited = true;
                if (state->result) {
                    work = detail::resumeWork(awaiting, detail::promiseOf(awaiting));
                } else {
                    state->waiter = awaiting;
                    state->waiterPromise = &detail::promiseOf(awaiting);
                    state->queue = &queue;
                }
            }
            // Once the lock is released a settler may resume the task and free this awaiter.
            if (work) {
                target->async(std::move(work));
            }
        }
        Result await_resume()
        {
            std::lock_guard lock(state->mutex);
            return std::move(*state->result);
        }

    private:
        std::shared_ptr<State> state;
        Queue& queue;
    };

    OneShot() : state(std::make_shared<State>()) {}
    ~OneShot() { cancel(); }
    OneShot(OneShot&&) noexcept = default;
    OneShot& operator=(OneShot&& other) noexcept
    {
        if (this != &other) {
            cancel();
            state = std::move(other.state);
        }
        return *this;
    }
    OneShot(const OneShot&) = delete;
    OneShot& operator=(const OneShot&) = delete;

    // `Result r = co_await oneShot.wait(queue);` — continues on `queue` once settled.
    [[nodiscard]] Awaiter wait(Queue& queue) { return Awaiter(state, queue); }

    bool resume(std::conditional_t<std::is_void_v<T>, std::monostate, T> value)
        requires(!std::is_void_v<T>)
    {
        return settle(Result(std::move(value)));
    }
    bool resume()
        requires std::is_void_v<T>
    {
        return settle(Result());
    }
    bool fail(std::error_code error) { return settle(tl::make_unexpected(error)); }
    bool cancel() { return fail(cancellationError()); }

    bool settled() const
    {
        if (!state) {
            return true;
        }
        std::lock_guard lock(state->mutex);
        return state->result.has_value();
    }

private:
    struct State {
        std::mutex mutex;
        std::optional<Result> result;
        bool awaited = false;
        // Set while a task waits and nothing has settled yet.
        std::coroutine_handle<> waiter;
        detail::PromiseBase* waiterPromise = nullptr;
        Queue* queue = nullptr;
    };

    bool settle(Result result)
    {
        if (!state) {
            return false; // moved from
        }
        std::function<void()> work;
        Queue* target = nullptr;
        {
            std::lock_guard lock(state->mutex);
            if (state->result) {
                return false;
            }
            state->result = std::move(result);
            if (state->waiter) {
                work = detail::resumeWork(std::exchange(state->waiter, {}), *state->waiterPromise);
                target = state->queue;
            }
        }
        if (target) {
            target->async(std::move(work));
        }
        return true;
    }

    std::shared_ptr<State> state;
};

} // namespace tarn
