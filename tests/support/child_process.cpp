#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace tarn::test {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    output = pipeFds[0];
    if (spawned != 0) {
        pid = -1;
        close(output);
        throw std::runtime_error("cannot start " + program);
    }
    exited = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

ChildProcess::~ChildProcess()
{
    if (pid > 0 && !status) {
        kill(pid, SIGKILL);
        int ignored = 0;
        waitpid(pid, &ignored, 0);
    }
    close(output);
    if (exited >= 0) {
        close(exited);
    }
}

bool ChildProcess::readMore(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        return false;
    }
    pollfd fd{output, POLLIN, 0};
    if (!outputOpen || poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
        return false;
    }
    char buffer[4096];
    const ssize_t count = read(output, buffer, sizeof buffer);
    if (count <= 0) {
        outputOpen = false; // the child closed its output
        return false;
    }
    partial.append(buffer, static_cast<std::size_t>(count));
    for (std::size_t end = partial.find('\n'); end != std::string::npos; end = partial.find('\n')) {
        seen.push_back(partial.substr(0, end));
        partial.erase(0, end + 1);
    }
    return true;
}

std::optional<std::string> ChildProcess::waitForLine(const std::function<bool(const std::string&)>& match,
                                                        std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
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
    if (pid > 0 && !status) {
        kill(pid, number);
    }
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Drains the output meanwhile, so that a chatty child never blocks on a full pipe.
    while (!status) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd fds[2] = {{exited, POLLIN, 0}, {outputOpen ? output : -1, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left.count())) < 0) {
            return std::nullopt;
        }
        if (fds[1].revents != 0) {
            readMore(deadline);
        }
        if (fds[0].revents != 0) {
            int raw = 0;
            if (waitpid(pid, &raw, 0) != pid) {
                return std::nullopt;
            }
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        }
    }
    // The rest of the output, up to the end of the pipe.
    while (readMore(std::chrono::steady_clock::now() + std::chrono::seconds(1))) {
    }
    return *status >= 0 ? status : std::nullopt;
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
