#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tarn::test {

// Every program a test runs as a process (tarn-receiver, tarn-send, Xvfb, dbus-daemon, helper
// tools) is started through this one class: posix_spawn, its standard output read line by line
// through a pipe, every wait with a limit. The destructor kills the child by its PID (SIGKILL)
// if it still runs and reaps it. Test thread only.
class ChildProcess {
public:
    enum class Errors {
        inherit,   // the test's own standard error
        discard,   // /dev/null
        toOutput,  // into the same pipe as standard output, read as lines
        toFile,    // Options::errorFile, truncated
    };

    struct Options {
        Errors errors = Errors::inherit;
        std::filesystem::path errorFile{};
        // Standard input from /dev/null instead of the test's own, or from this file.
        bool noInput = false;
        std::filesystem::path inputFile{};
        // Descriptors of this process the child gets under other numbers: {parent, child}.
        std::vector<std::pair<int, int>> descriptors{};
        // Set ("NAME=value") in the child's environment on top of this process's own.
        std::vector<std::string> environment{};
        // Removed from the child's environment.
        std::vector<std::string> unset{};
    };

    // Throws std::runtime_error when the program cannot be started.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments);
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments, const Options& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;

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
    // Reads the output meanwhile and, once the child ended, up to its end.
    std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Sends `number`, waits up to `grace` for the end, then kills; true when it ended within the grace.
    bool stop(int number, std::chrono::milliseconds grace = std::chrono::seconds(5));
    bool running() const { return pid > 0 && !ended; }

    pid_t processId() const { return pid; }
    const std::vector<std::string>& lines() const { return seen; }
    // Every line so far, for failure messages.
    std::string transcript() const;

private:
    bool readMore(std::chrono::steady_clock::time_point deadline);
    void reap();

    pid_t pid = -1;
    int output = -1;
    int exited = -1; // a pidfd, readable once the child has ended
    bool outputOpen = true;
    bool ended = false;
    std::string partial;
    std::vector<std::string> seen;
    std::optional<int> status; // the exit status, -1 after a signal
};

} // namespace tarn::test
