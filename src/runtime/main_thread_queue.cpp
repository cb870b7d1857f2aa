#include "runtime/main_thread_queue.h"

#include "runtime/asio_loop.h"

namespace tarn {

MainThreadQueue::MainThreadQueue(std::string label)
    : name(std::move(label)), loop(std::make_unique<detail::AsioLoop>())
{
}

MainThreadQueue::~MainThreadQueue() = default;

void MainThreadQueue::run()
{
    loop->run();
    // run() only comes back when stopped; clear that so the next run() waits for work again.
    loop->restart();
}

void MainThreadQueue::runFor(std::chrono::nanoseconds duration)
{
    loop->runFor(duration);
    if (loop->stopped()) {
        loop->restart();
    }
}

void MainThreadQueue::stop() { loop->stop(); }

void MainThreadQueue::async(std::function<void()> work) { loop->post(std::move(work)); }

Timer MainThreadQueue::asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work)
{
    return loop->postAfter(delay, std::move(work));
}

bool MainThreadQueue::isCurrent() const { return loop->isCurrent(); }

} // namespace tarn
