#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/virtual_time.h"
#include "support/log_capture.h"

namespace tarn::testing {

// The log of a session test: lines stamped by the test's virtual clock, kept in memory without
// their time stamps. The log's file queue runs on a harness of its own that never runs, so the
// tests write no files. Thread-safe: the encoder's thread writes log lines in the race tests.
class LogCapture {
public:
    explicit LogCapture(VirtualTime& time) : capture({.clock = &time.clock(), .queue = fileTime.makeQueue("log")}) {}

    std::vector<std::string> lines() const { return capture.lines(); }
    int count(std::string_view line) const { return capture.count(line); }
    void clear() { capture.clear(); }

private:
    VirtualTime fileTime; // before the capture, which queues the log's file work on it
    test::LogCapture capture;
};

} // namespace tarn::testing
