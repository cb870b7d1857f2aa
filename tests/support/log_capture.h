#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/clock.h"
#include "runtime/queue.h"
#include "support/temp_folder.h"

namespace tarn::test {

// The program's log, for one test: while it lives, every Log::write line is kept here (without its
// time stamp) and the log files go to a temporary folder of its own. The destructor puts the real
// log back. Lines arrive on any thread; the accessors may be called from any thread.
class LogCapture {
public:
    struct Options {
        const Clock* clock = nullptr;  // the system clock; must outlive the capture
        std::shared_ptr<Queue> queue{}; // a virtual-time queue, say; a real serial queue otherwise
    };

    LogCapture();
    explicit LogCapture(Options options);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every message so far, in order. With the real log queue, waits for what was queued first.
    std::vector<std::string> lines() const;
    std::vector<std::string> startingWith(std::string_view prefix) const;
    int count(std::string_view message) const;
    // True once `match` holds for the messages so far, within `limit` (real time).
    bool waitFor(const std::function<bool(const std::vector<std::string>&)>& match,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Forgets the messages so far.
    void clear();
    // Every message, one a line, for failure output.
    std::string transcript() const;
    const std::filesystem::path& directory() const { return folder.path(); }

    // "[HH:mm:ss.SSS] text\n" → "text"
    static std::string messageOf(std::string_view line);

private:
    void drainRealQueue() const;

    TempFolder folder{"tarn-log"};
    bool realQueue;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::string> messages;
};

} // namespace tarn::test
