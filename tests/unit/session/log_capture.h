#pragma once

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/log.h"
#include "runtime/virtual_time.h"

namespace tarn::testing {

// Routes the log into memory for as long as it lives, each line without its time stamp. The log's
// file queue runs on a harness of its own that never runs, so tests write no files.
// Thread-safe: the encoder's thread writes log lines in the race tests.
class LogCapture {
public:
    explicit LogCapture(VirtualTime& time)
    {
        Log::configure({.directory = std::filesystem::temp_directory_path() / "tarn-sender-tests",
                        .clock = &time.clock(),
                        .output = [this](std::string_view line) { record(line); },
                        .queue = fileTime.makeQueue("log")});
    }
    ~LogCapture() { Log::reset(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mutex);
        return recorded;
    }
    int count(std::string_view line) const
    {
        const auto all = lines();
        return static_cast<int>(std::count(all.begin(), all.end(), line));
    }
    void clear()
    {
        std::lock_guard lock(mutex);
        recorded.clear();
    }

private:
    // "[HH:mm:ss.SSS] text\n" → "text"
    void record(std::string_view line)
    {
        const auto open = line.find("] ");
        std::string_view text = open == std::string_view::npos ? line : line.substr(open + 2);
        if (!text.empty() && text.back() == '\n') {
            text.remove_suffix(1);
        }
        std::lock_guard lock(mutex);
        recorded.emplace_back(text);
    }

    VirtualTime fileTime;
    mutable std::mutex mutex;
    std::vector<std::string> recorded;
};

} // namespace tarn::testing
