#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <tl/expected.hpp>

#include "platform/file_system.h"
#include "runtime/queue.h"

namespace tarn::tools {

// Turns stop signals (SIGINT, SIGTERM) into something a tool waits for, without a signal
// handler: the signals are blocked and read from a signalfd. Either the main thread waits for
// them (wait), or a thread of the watcher's own posts each to a queue (forwardTo). Owns its
// descriptors and that thread.
class SignalWatcher {
public:
    // Blocks SIGINT and SIGTERM for the calling thread and so for every thread it starts later.
    // Make it in main before any other thread exists, or a thread that has not blocked them may
    // take one (and end the process).
    static tl::expected<std::unique_ptr<SignalWatcher>, std::string> make();

    // Wakes and joins the forwarding thread, then closes the descriptors. The signals stay
    // blocked: one that comes during the tool's last steps is ignored instead of killing it.
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

    // Blocks until a signal arrives (its number, consumed) or wake() was called (nothing). Once
    // woken it returns nothing at once, every time. Not together with forwardTo.
    std::optional<int> wait();
    // Ends the wait. Any thread.
    void wake();

    // Posts `onSignal` with the signal's number to `queue` for every signal that arrives, from
    // a thread of the watcher's own, until the watcher is destroyed. `queue` must outlive the
    // watcher. Call once.
    void forwardTo(Queue& queue, std::function<void(int)> onSignal);

private:
    SignalWatcher(FileHandle signalFd, FileHandle wakeFd) : signalFd(std::move(signalFd)), wakeFd(std::move(wakeFd)) {}

    FileHandle signalFd;
    FileHandle wakeFd; // an eventfd; once written, it stays readable
    std::thread forwarding;
};

} // namespace tarn::tools
