#include "runtime/task.h"

namespace tarn {

namespace detail {

namespace {

// The root of every running sequence: started by spawn(), it frees itself at the end.
struct Detached {
    struct promise_type : PromiseBase {
        promise_type() { spawned = true; }
        Detached get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };
};

Detached runDetached(Task<void> task) { co_await std::move(task); }

} // namespace

Resumption::~Resumption()
{
    if (!handle) {
        return;
    }
    // Never run: whatever was to run it has gone. Destroy the sequence from its root, whose frame
    // owns the awaited tasks and, through them, the innermost frame that is suspended here.
    std::coroutine_handle<> root = handle;
    PromiseBase* rootPromise = promise;
    while (rootPromise->parent != nullptr) {
        root = rootPromise->continuation;
        rootPromise = rootPromise->parent;
    }
    assert(rootPromise->spawned && "a suspended sequence always starts at spawn()");
    root.destroy();
}

void Resumption::operator()()
{
    if (handle) {
        std::exchange(handle, {}).resume();
    }
}

std::function<void()> resumeWork(std::coroutine_handle<> handle, PromiseBase& promise)
{
    return [resumption = std::make_shared<Resumption>(handle, promise)] { (*resumption)(); };
}

} // namespace detail

void spawn(Queue& queue, Task<void> task)
{
    queue.async([task = std::make_shared<Task<void>>(std::move(task))] { detail::runDetached(std::move(*task)); });
}

} // namespace tarn
