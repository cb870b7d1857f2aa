/*
 * Runs a program with its standard output on a pipe and lets the caller wait, within a time limit,
 * for lines of that output or for the program's end. The constructor spawns the child and keeps
 * the pipe's read end and a pidfd that tells when the child ends. readMore() alone reads the pipe,
 * cutting the bytes into the lines in `seen` that the line waits and the transcript use. Waiting
 * for the exit drains the pipe too and collects the status through reap(). No thread reads in the
 * background, so output moves only while a caller waits.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string_view>

#include "support/spawn_environment.h"

namespace tarn::test {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds until(Clock::time_point deadline)
{
    // Clamped because poll() takes a negative timeout as "wait for ever". Whole milliseconds only:
    // 0.4 ms left gives 0, which callers treat as expired.
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// Where the child's descriptors go, with the write end of the output pipe as standard output.
void arrange(posix_spawn_file_actions_t& actions, int outputPipe, const ChildProcess::Options& options)
{
    if (!options.inputFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, options.inputFile.c_str(), O_RDONLY, 0);
    } else if (options.noInput) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, outputPipe, STDOUT_FILENO);
    switch (options.errors) {
    case ChildProcess::Errors::inherit:
        break;
    case ChildProcess::Errors::discard:
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        break;
    case ChildProcess::Errors::toOutput:
        posix_spawn_file_actions_adddup2(&actions, outputPipe, STDERR_FILENO);
        break;
    case ChildProcess::Errors::toFile:
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        break;
    }
    // File actions run in the order they were added, so these come after the redirections: a pair
    // with parent 1 copies the pipe, not this process's own standard output.
    for (const auto& [parent, child] : options.descriptors) {
        posix_spawn_file_actions_adddup2(&actions, parent, child);
    }
}

} // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments)
    : ChildProcess(program, arguments, Options{})
{
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments, const Options& options)
{
    int pipeFds[2];
    // Close-on-exec keeps both ends out of the spawned program; the copies made by dup2 do not
    // carry the flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    arrange(actions, pipeFds[1], options);
    std::vector<std::string> argumentList{program};
    argumentList.insert(argumentList.end(), arguments.begin(), arguments.end());
    auto argv = spawnPointers(argumentList);
    auto environment = spawnEnvironment(options.environment, options.unset);
    auto envp = spawnPointers(environment);
    // A bare name is looked up in PATH, as a shell would.
    const bool search = program.find('/') == std::string::npos;
    const int spawned = search ? ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data())
                               : ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The write end is closed next, spawned or not: while this process held it, reading would
    // never meet the end of the pipe.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    output = pipeFds[0];
    if (spawned != 0) {
        // The destructor does not run when this constructor throws, so the read end is closed by
        // hand.
        pid = -1;
        ::close(output);
        throw std::runtime_error("cannot start " + program);
    }
    // The pidfd turns readable when the child ends, so one poll() can watch the exit and the
    // output together.
    exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// The source is left with -1 for its descriptors, so its destructor closes nothing that now
// belongs here.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid(std::exchange(other.pid, -1)), output(std::exchange(other.output, -1)), exited(std::exchange(other.exited, -1)),
      outputOpen(other.outputOpen), ended(other.ended), partial(std::move(other.partial)), seen(std::move(other.seen)),
      status(other.status)
{
}

ChildProcess::~ChildProcess()
{
    if (running()) {
        ::kill(pid, SIGKILL);
        reap();
    }
    if (output >= 0) {
        ::close(output);
    }
    if (exited >= 0) {
        ::close(exited);
    }
}

// Blocks until the child has ended, so it is called only after SIGKILL or once the pidfd is
// readable. An exit(3) gives status 3, death by a signal gives -1, and a failed wait leaves the
// status unset.
void ChildProcess::reap()
{
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR) {
            ended = true;
            return;
        }
    }
    ended = true;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Does one read at most; true means bytes came, not that a line is complete. "ab\ncd" followed by
// "e\n" yields "ab", then "cde". A last line without a newline stays in `partial`, where no match
// sees it.
bool ChildProcess::readMore(Clock::time_point deadline)
{
    const auto left = until(deadline);
    pollfd fd{output, POLLIN, 0};
    if (!outputOpen || left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
        return false;
    }
    char buffer[4096];
    const ssize_t count = ::read(output, buffer, sizeof buffer);
    if (count <= 0) {
        outputOpen = false; // the child (and whatever inherited the pipe) closed its output
        return false;
    }
    partial.append(buffer, static_cast<std::size_t>(count));
    for (std::size_t end = partial.find('\n'); end != std::string::npos; end = partial.find('\n')) {
        seen.push_back(partial.substr(0, end));
        partial.erase(0, end + 1);
    }
    return true;
}

// Lines are not consumed: each call starts again at the first one, so output read earlier still
// matches, even with no time left.
std::optional<std::string> ChildProcess::waitForLine(const std::function<bool(const std::string&)>& match,
                                                     std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    std::size_t checked = 0;
    while (true) {
        for (; checked < seen.size(); ++checked) {
            if (match(seen[checked])) {
                return seen[checked];
            }
        }
        if (!readMore(deadline)) {
            return std::nullopt;
        }
    }
}

std::optional<std::string> ChildProcess::waitForPrefix(const std::string& prefix, std::chrono::milliseconds limit)
{
    return waitForLine([&](const std::string& line) { return line.starts_with(prefix); }, limit);
}

std::optional<std::uint16_t> ChildProcess::listeningPort()
{
    const auto line = waitForPrefix("listening: ");
    if (!line) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
}

void ChildProcess::signal(int number)
{
    if (running()) {
        ::kill(pid, number);
    }
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    // Drains the output meanwhile, so that a chatty child never blocks on a full pipe.
    while (running()) {
        const auto left = until(deadline);
        if (left.count() <= 0) {
            return std::nullopt;
        }
        // poll() skips a negative descriptor. A pipe at its end would report a hang-up each time
        // and turn this loop into a busy one.
        pollfd fds[2] = {{exited, POLLIN, 0}, {outputOpen ? output : -1, POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            return std::nullopt;
        }
        if (fds[1].revents != 0) {
            readMore(deadline);
        }
        if (fds[0].revents != 0) {
            reap();
        }
    }
    // The rest of the output, up to the end of the pipe (a grandchild may keep it open).
    while (readMore(Clock::now() + std::chrono::seconds(1))) {
    }
    // Empty also when a signal ended the child, not just when time ran out.
    return status && *status >= 0 ? status : std::nullopt;
}

bool ChildProcess::stop(int number, std::chrono::milliseconds grace)
{
    signal(number);
    // The result is ignored because it is empty for a child killed by the signal as well;
    // running() tells that apart from a timeout.
    waitForExit(grace);
    if (!running()) {
        return true;
    }
    ::kill(pid, SIGKILL);
    reap();
    return false;
}

std::string ChildProcess::transcript() const
{
    std::string text;
    for (const std::string& line : seen) {
        text += "  " + line + "\n";
    }
    return text;
}

} // namespace tarn::test
