#pragma once

// Real queues on Asio, with Asio kept out of sight: backends that need a queue's io_context
// include runtime/asio_loop.h. Most code only sees a Queue (runtime/serial_queue.h).

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "runtime/queue.h"

namespace tarn {

namespace detail {
class AsioLoop;
}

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

    // The loop that runs this queue's work (runtime/asio_loop.h).
    detail::AsioLoop& loop() { return *sharedLoop; }

private:
    std::string name;
    std::shared_ptr<detail::AsioLoop> sharedLoop;
    std::thread thread;
};

std::shared_ptr<AsioQueue> makeAsioQueue(std::string label);

} // namespace tarn
