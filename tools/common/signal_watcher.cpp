/*
 * Collects blocked signals through a signalfd and pairs it with an eventfd, so that another thread
 * can end a wait that has no timeout. One call creates both descriptors after blocking the
 * signals, and the wait polls them together. The forwarding thread is a loop around that same
 * wait, so the wake that ends a direct wait also ends the thread.
 */
#include "common/signal_watcher.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tarn::tools {

tl::expected<std::unique_ptr<SignalWatcher>, std::string> SignalWatcher::make()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
        return tl::make_unexpected(std::string("cannot block SIGINT and SIGTERM"));
    }
    FileHandle signalFd(signalfd(-1, &set, SFD_CLOEXEC));
    if (!signalFd) {
        return tl::make_unexpected(std::string("signalfd: ") + std::strerror(errno));
    }
    FileHandle wakeFd(eventfd(0, EFD_CLOEXEC));
    if (!wakeFd) {
        return tl::make_unexpected(std::string("eventfd: ") + std::strerror(errno));
    }
    return std::unique_ptr<SignalWatcher>(new SignalWatcher(std::move(signalFd), std::move(wakeFd)));
}

SignalWatcher::~SignalWatcher()
{
    if (forwarding.joinable()) {
        // Must come before the join: the thread sits in a poll without a timeout and would never
        // return.
        wake();
        forwarding.join();
    }
}

std::optional<int> SignalWatcher::wait()
{
    pollfd watched[2] = {{signalFd.fd(), POLLIN, 0}, {wakeFd.fd(), POLLIN, 0}};
    while (true) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt; // cannot wait any more: as good as woken
        }
        // Checked before the signal, so a wake wins when both are ready and the signal is left
        // unread.
        if (watched[1].revents != 0) {
            return std::nullopt;
        }
        signalfd_siginfo info{};
        // Anything but a whole record reports no signal and polls again.
        if (read(signalFd.fd(), &info, sizeof info) == sizeof info) {
            return static_cast<int>(info.ssi_signo);
        }
    }
}

void SignalWatcher::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wakeFd.fd(), &one, sizeof one);
}

void SignalWatcher::forwardTo(Queue& queue, std::function<void(int)> onSignal)
{
    if (forwarding.joinable()) {
        return;
    }
    forwarding = std::thread([this, &queue, onSignal = std::move(onSignal)] {
        while (const auto signal = wait()) {
            // The task holds its own copies of the callback and the number, since it may run after
            // this loop has moved on or ended.
            queue.async([onSignal, number = *signal] { onSignal(number); });
        }
    });
}

} // namespace tarn::tools
