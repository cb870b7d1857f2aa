#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "runtime/queue.h"

namespace tarn {

namespace detail {
class AsioLoop;
}

// The main queue of a headless program: its work runs on the thread that calls run(), until
// stop() is called from any thread. (The application's main queue is its Qt event loop instead.)
// Work must not throw.
class MainThreadQueue final : public Queue {
public:
    explicit MainThreadQueue(std::string label = "main");
    // Drops work not yet started. Not while run() or runFor() is active.
    ~MainThreadQueue() override;
    MainThreadQueue(const MainThreadQueue&) = delete;
    MainThreadQueue& operator=(const MainThreadQueue&) = delete;

    // Runs work on the calling thread until stop(). One thread at a time.
    void run();
    // Like run(), but also returns once `duration` of real time has passed (for tools).
    void runFor(std::chrono::nanoseconds duration);
    // Any thread, also from work. Makes the active run() return after the work that is running;
    // when nothing runs, the next run() returns at once. Pending work stays for the next run().
    void stop();

    const std::string& label() const override { return name; }
    void async(std::function<void()> work) override;
    Timer asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work) override;
    bool isCurrent() const override;

private:
    std::string name;
    std::unique_ptr<detail::AsioLoop> loop;
};

} // namespace tarn
