#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <thread>

#include "runtime/queue.h"

namespace tarn::send {

// Turns SIGINT and SIGTERM into work on a queue, without a signal handler: the signals are
// blocked and read from a signalfd by a small thread that only forwards them.
class SignalWatch {
public:
    // Blocks `signals` for the calling thread and every thread it starts later. Call from main
    // before any thread exists, or a signal may be delivered to a thread that has not blocked it.
    explicit SignalWatch(std::initializer_list<int> signals);
    // Stops the forwarding thread and closes its descriptors. The signals stay blocked.
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // False when the descriptors could not be made (then nothing is forwarded).
    bool valid() const { return signalFd >= 0 && wakeFd >= 0; }

    // Posts `onSignal` (with the signal's number) to `queue` for every signal that arrives.
    // `queue` must outlive this object. Call once.
    void forwardTo(Queue& queue, std::function<void(int)> onSignal);

private:
    int signalFd = -1;
    int wakeFd = -1; // an eventfd that tells the thread to end
    std::thread thread;
};

} // namespace tarn::send
