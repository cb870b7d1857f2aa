#include "runtime/asio_queue.h"
#include "runtime/asio_loop.h"

#include <pthread.h>

#include <asio/post.hpp>

#include "runtime/current_queue.h"
#include "runtime/serial_queue.h"

namespace tarn {

namespace detail {

namespace {

// now + delay without overflowing: asyncAfter(nanoseconds::max(), …) means "never", and a
// negative delay means "now".
std::chrono::steady_clock::time_point dueAfter(std::chrono::nanoseconds delay)
{
    using TimePoint = std::chrono::steady_clock::time_point;
    const TimePoint now = std::chrono::steady_clock::now();
    if (delay <= std::chrono::nanoseconds(0)) {
        return now;
    }
    if (delay > TimePoint::max() - now) {
        return TimePoint::max();
    }
    return now + std::chrono::duration_cast<TimePoint::duration>(delay);
}

} // namespace

AsioLoop::AsioLoop() : keepRunning(asio::make_work_guard(io)), wakeup(io) {}

void AsioLoop::post(std::function<void()> work) { asio::post(io, std::move(work)); }

Timer AsioLoop::postAfter(std::chrono::nanoseconds delay, std::function<void()> work)
{
    auto state = std::make_shared<TimerState>(std::move(work));
    // The due time is taken now, on the caller's thread; the heap is touched on the loop's thread
    // only. Posting keeps the scheduling order, so equal due times keep it too.
    asio::post(io, [this, due = dueAfter(delay), state] { insert(due, state); });
    return Timer(std::move(state));
}

void AsioLoop::insert(TimePoint due, std::shared_ptr<TimerState> state)
{
    if (!state->pending()) {
        return;
    }
    delayed.push(Delayed{due, nextSequence++, std::move(state)});
    if (due < armedFor) {
        arm(due);
    }
}

void AsioLoop::arm(TimePoint due)
{
    armedFor = due;
    wakeup.expires_at(due); // cancels the previous wait, whose handler then sees operation_aborted
    wakeup.async_wait([this](const std::error_code& error) {
        if (error != asio::error::operation_aborted) {
            runDue();
        }
    });
}

void AsioLoop::runDue()
{
    armedFor = TimePoint::max();
    const TimePoint now = std::chrono::steady_clock::now();
    // Stops early when the work destroyed the queue that owns this loop.
    while (!delayed.empty() && delayed.top().due <= now && !io.stopped()) {
        std::shared_ptr<TimerState> state = delayed.top().state;
        delayed.pop();
        if (auto work = state->take()) {
            work();
        }
    }
    if (!delayed.empty()) {
        arm(delayed.top().due);
    }
}

void AsioLoop::run()
{
    CurrentQueueScope scope(this);
    io.run();
}

void AsioLoop::runFor(std::chrono::nanoseconds duration)
{
    CurrentQueueScope scope(this);
    io.run_for(duration);
}

void AsioLoop::stop() { io.stop(); }

void AsioLoop::restart() { io.restart(); }

bool AsioLoop::isCurrent() const { return CurrentQueueScope::current() == this; }

} // namespace detail

AsioQueue::AsioQueue(std::string label)
    : name(std::move(label)), sharedLoop(std::make_shared<detail::AsioLoop>())
{
    // The thread shares the loop: if the queue is destroyed by its own work, the loop must live
    // until that work has returned and run() has come back.
    thread = std::thread([loop = sharedLoop, threadName = name.substr(0, 15)] {
        pthread_setname_np(pthread_self(), threadName.c_str());
        loop->run();
    });
}

AsioQueue::~AsioQueue()
{
    sharedLoop->stop();
    if (thread.get_id() == std::this_thread::get_id()) {
        // The last reference went away inside work running on this very thread (a session
        // destroyed by its own queue's work, say). Joining would wait for ourselves forever.
        // run() returns as soon as that work does; the thread then drops its share of the loop,
        // and with it the work that never started, and ends.
        thread.detach();
    } else {
        thread.join();
    }
}

void AsioQueue::async(std::function<void()> work) { sharedLoop->post(std::move(work)); }

Timer AsioQueue::asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work)
{
    return sharedLoop->postAfter(delay, std::move(work));
}

bool AsioQueue::isCurrent() const { return sharedLoop->isCurrent(); }

std::shared_ptr<AsioQueue> makeAsioQueue(std::string label) { return std::make_shared<AsioQueue>(std::move(label)); }

std::shared_ptr<Queue> makeSerialQueue(std::string label) { return makeAsioQueue(std::move(label)); }

asio::io_context* asioContext(Queue& queue)
{
    auto* real = dynamic_cast<AsioQueue*>(&queue);
    return real ? &real->loop().context() : nullptr;
}

} // namespace tarn
