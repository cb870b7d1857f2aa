/*
 * Turns SIGINT, SIGTERM and calls from other threads into readable file descriptors that one poll
 * waits on. Neither descriptor is ever read, so after the first signal or wake-up each later wait
 * returns at once as well.
 */
#include "tarn-receiver/stop_waiter.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tarn::receiver {

tl::expected<std::unique_ptr<StopWaiter>, std::string> StopWaiter::make()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Must succeed before the signalfd is of use: an unblocked signal would take its default
    // action and end the process.
    if (pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
        return tl::make_unexpected(std::string("cannot block SIGINT and SIGTERM"));
    }
    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signalFd < 0) {
        return tl::make_unexpected(std::string("signalfd: ") + std::strerror(errno));
    }
    const int wakeFd = eventfd(0, EFD_CLOEXEC);
    if (wakeFd < 0) {
        // Saved first because close may overwrite errno.
        const int error = errno;
        close(signalFd);
        return tl::make_unexpected(std::string("eventfd: ") + std::strerror(error));
    }
    return std::unique_ptr<StopWaiter>(new StopWaiter(signalFd, wakeFd));
}

StopWaiter::~StopWaiter()
{
    close(signalFd);
    close(wakeFd);
}

StopWaiter::Reason StopWaiter::wait()
{
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    while (poll(fds, 2, -1) < 0) {
        if (errno != EINTR) {
            return Reason::woken; // cannot wait any more: treat it as the end
        }
    }
    // When both are ready, the signal wins.
    return fds[0].revents != 0 ? Reason::signal : Reason::woken;
}

void StopWaiter::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wakeFd, &one, sizeof one);
}

} // namespace tarn::receiver
