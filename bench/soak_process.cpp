/*
 * Starts a child program with its output on a pipe and keeps a transcript while other code waits
 * for the child or signals it. The constructor spawns the child and then hands the read end to a
 * reader thread, which cuts the stream into lines until end of file. The wait status is shared
 * between threads: exited() is the one place that reaps the child and stores it, and signal()
 * takes the same lock. stop() and waitForExit() are built on these two.
 */
#include "soak_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "support/spawn_environment.h"

namespace tarn::bench {
namespace {

using namespace std::chrono_literals;

std::int64_t nowMillis()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// "[HH:MM:SS.mmm] " in UTC, as the sender stamps its own lines: a receiver's transcript can then be
// read beside the sender's log.
std::string stampOf(std::int64_t millis)
{
    // Milliseconds since midnight UTC: 90,061,001 leaves 3,661,001, printed as 01:01:01.001.
    const std::int64_t day = millis % 86'400'000;
    return fmt::format("[{:02}:{:02}:{:02}.{:03}] ", day / 3'600'000, day / 60'000 % 60, day / 1000 % 60, day % 1000);
}

} // namespace

WatchedProcess::WatchedProcess(const std::string& program, const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment, const std::filesystem::path& transcript,
                               LineHandler onLine)
    : transcriptFile(transcript, std::ios::app)
{
    int pipeFds[2];
    // The copies that dup2 makes in the child lose the close-on-exec flag, while the two original
    // descriptors close at exec.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    std::vector<std::string> argumentList{program};
    argumentList.insert(argumentList.end(), arguments.begin(), arguments.end());
    auto argv = test::spawnPointers(argumentList);
    auto entries = test::spawnEnvironment(environment);
    auto envp = test::spawnPointers(entries);
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The parent's write end is closed next in either case, as the reader would never reach end of
    // file while it stayed open.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        pid = -1;
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
    }
    // Written before the reader exists, since from then on that thread writes the stream.
    transcriptFile << stampOf(nowMillis()) << fmt::format("--- {} started as PID {}\n", program, pid) << std::flush;
    reader = std::thread([this, output = pipeFds[0], onLine = std::move(onLine)] { read(output, onLine); });
}

WatchedProcess::~WatchedProcess()
{
    if (!exited()) {
        ::kill(pid, SIGKILL);
        waitForExit(10s);
    }
    // join returns after end of file, when the last holder of the write end has closed it, so
    // whatever `onLine` refers to must live until then.
    if (reader.joinable()) {
        reader.join();
    }
}

void WatchedProcess::read(int output, LineHandler onLine)
{
    std::string partial;
    char buffer[8192];
    for (;;) {
        const ssize_t count = ::read(output, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        const std::int64_t stamp = nowMillis();
        partial.append(buffer, static_cast<std::size_t>(count));
        // `partial` carries an unfinished line over to the next read: "ab\ncd" and then "ef\n"
        // give the lines "ab" and "cdef".
        for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
            const std::string line = partial.substr(0, end);
            partial.erase(0, end + 1);
            // Lines that carry no time of their own get the time they were read.
            transcriptFile << (line.starts_with('[') ? std::string() : stampOf(stamp)) << line << '\n';
            onLine(line, stamp);
        }
        transcriptFile.flush();
    }
    if (!partial.empty()) {
        transcriptFile << partial << '\n';
        onLine(partial, nowMillis());
    }
    ::close(output);
}

void WatchedProcess::signal(int number)
{
    std::lock_guard lock(reapLock);
    // A reaped PID may belong to someone else by now: only a child not yet reaped is signalled.
    if (!status) {
        ::kill(pid, number);
    }
}

bool WatchedProcess::stop(int number, std::chrono::milliseconds grace)
{
    signal(number);
    if (waitForExit(grace)) {
        return true;
    }
    signal(SIGKILL);
    waitForExit(10s);
    return false;
}

std::optional<int> WatchedProcess::exited()
{
    std::lock_guard lock(reapLock);
    // Once the child is reaped a further waitpid would fail, so the status is kept and returned
    // from then on.
    if (!status) {
        int wait = 0;
        if (::waitpid(pid, &wait, WNOHANG) == pid) {
            status = wait;
        }
    }
    return status;
}

// The first look comes before the deadline test, so a limit of zero still checks once. The lock is
// free during the sleep, so signal() can get through from another thread.
std::optional<int> WatchedProcess::waitForExit(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto ended = exited()) {
            return ended;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(20ms);
    }
}

std::string describeWaitStatus(int status)
{
    if (WIFEXITED(status)) {
        return fmt::format("exited with {}", WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        // sigabbrev_np gives the name without "SIG", as in "KILL", and null for a number it does
        // not know; the number is printed then.
        const char* name = sigabbrev_np(WTERMSIG(status));
        return fmt::format("killed by SIG{}", name != nullptr ? name : std::to_string(WTERMSIG(status)).c_str());
    }
    return fmt::format("wait status {}", status);
}

} // namespace tarn::bench
