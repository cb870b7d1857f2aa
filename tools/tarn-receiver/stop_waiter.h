#pragma once

#include <memory>
#include <string>

#include <tl/expected.hpp>

namespace tarn::receiver {

// Lets the main thread sleep until SIGINT or SIGTERM arrives or another thread wakes it.
// Making it blocks both signals in the calling thread, and threads started afterwards inherit
// that, so the signals reach nothing but the wait: make it before any other thread exists.
class StopWaiter {
public:
    enum class Reason { signal, woken };

    static tl::expected<std::unique_ptr<StopWaiter>, std::string> make();
    ~StopWaiter();
    StopWaiter(const StopWaiter&) = delete;
    StopWaiter& operator=(const StopWaiter&) = delete;

    // Main thread. Returns at once when a signal or a wake-up came before.
    Reason wait();
    // Any thread.
    void wake();

private:
    StopWaiter(int signalFd, int wakeFd) : signalFd(signalFd), wakeFd(wakeFd) {}

    int signalFd;
    int wakeFd;
};

} // namespace tarn::receiver
