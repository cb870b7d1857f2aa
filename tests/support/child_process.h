#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarn::test {

// A program run as a child process (tarn-receiver, tarn-send), its standard output read line by
// line through a pipe. Every wait has a limit; the destructor kills the child (by its PID) if it
// still runs.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The first line (from the start) that `match` accepts, waiting for more output up to
    // `limit`; nothing when the output ends or the time runs out first.
    std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& match,
                                           std::chrono::milliseconds limit = std::chrono::seconds(10));
    std::optional<std::string> waitForPrefix(const std::string& prefix,
                                             std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The port of the "listening: HOST:PORT" line.
    std::optional<std::uint16_t> listeningPort();

    void signal(int number);
    // The exit status, or nothing when the child did not end within `limit` or died of a signal.
    std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(10));

    pid_t processId() const { return pid; }
    const std::vector<std::string>& lines() const { return seen; }
    // Every line so far, for failure messages.
    std::string transcript() const;

private:
    bool readMore(std::chrono::steady_clock::time_point deadline);

    pid_t pid = -1;
    int output = -1;
    int exited = -1; // a pidfd, readable once the child has ended
    bool outputOpen = true;
    std::string partial;
    std::vector<std::string> seen;
    std::optional<int> status;
};

} // namespace tarn::test
