/*
 * Puts its own output function and folder into the global Log and keeps the messages that arrive
 * in a vector under a mutex. Most accessors go through lines(), which first lets a real queue run
 * empty; waitFor() instead sleeps until a new line wakes it. The destructor hands the log back.
 */
#include "support/log_capture.h"

#include <algorithm>

#include "diagnostics/log.h"

namespace tarn::test {

LogCapture::LogCapture() : LogCapture(Options{}) {}

// Whether the queue is real must be noted here, because the body moves options.queue away.
LogCapture::LogCapture(Options options) : realQueue(options.queue == nullptr)
{
    Log::configure({.directory = folder.path(),
                    .clock = options.clock,
                    .output = [this](std::string_view line) {
                        std::lock_guard lock(mutex);
                        messages.push_back(messageOf(line));
                        changed.notify_all();
                    },
                    .queue = std::move(options.queue)});
}

LogCapture::~LogCapture()
{
    // Drained before the reset, so that lines still queued reach this object while its members
    // exist.
    drainRealQueue();
    Log::reset();
}

void LogCapture::drainRealQueue() const
{
    // A virtual queue runs only when its test runs it; waiting for it here would never end.
    if (realQueue) {
        Log::drain();
    }
}

std::string LogCapture::messageOf(std::string_view line)
{
    // Only the first "] " ends the stamp: "[12:00:00.000] a] b" gives "a] b". A line without one
    // is kept whole.
    const auto open = line.find("] ");
    std::string_view text = open == std::string_view::npos ? line : line.substr(open + 2);
    while (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    return std::string(text);
}

std::vector<std::string> LogCapture::lines() const
{
    // Before the lock, never under it: the output function needs the same mutex, so draining while
    // holding it would deadlock.
    drainRealQueue();
    std::lock_guard lock(mutex);
    return messages;
}

void LogCapture::clear()
{
    drainRealQueue();
    std::lock_guard lock(mutex);
    messages.clear();
}

std::vector<std::string> LogCapture::startingWith(std::string_view prefix) const
{
    std::vector<std::string> found;
    for (auto& line : lines()) {
        if (line.starts_with(prefix)) {
            found.push_back(std::move(line));
        }
    }
    return found;
}

int LogCapture::count(std::string_view message) const
{
    const auto all = lines();
    // Counts messages equal to the whole text; startingWith() is the one that matches prefixes.
    return static_cast<int>(std::count(all.begin(), all.end(), message));
}

bool LogCapture::waitFor(const std::function<bool(const std::vector<std::string>&)>& match,
                         std::chrono::milliseconds limit) const
{
    std::unique_lock lock(mutex);
    // The predicate runs with the mutex held, so it must use the vector it is given; calling
    // lines() or count() from it would deadlock.
    return changed.wait_for(lock, limit, [&] { return match(messages); });
}

std::string LogCapture::transcript() const
{
    std::string all;
    for (const auto& line : lines()) {
        all += "  " + line + "\n";
    }
    return all;
}

} // namespace tarn::test
