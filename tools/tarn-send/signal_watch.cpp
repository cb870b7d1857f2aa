/*
 * Delivers blocked signals as jobs on a queue, using one thread that polls two descriptors. The
 * constructor blocks the signals and makes a signalfd and an eventfd, and forwardTo starts the
 * thread. The destructor writes to the eventfd and joins before it closes either descriptor, so
 * the thread never polls a closed one.
 */
#include "tarn-send/signal_watch.h"

#include <csignal>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace tarn::send {

SignalWatch::SignalWatch(std::initializer_list<int> signals)
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : signals) {
        sigaddset(&set, signal);
    }
    // Blocking keeps a signal pending for the signalfd to read; unblocked, SIGINT would take its
    // default action and end the process.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signalFd = signalfd(-1, &set, SFD_CLOEXEC);
    wakeFd = eventfd(0, EFD_CLOEXEC);
}

SignalWatch::~SignalWatch()
{
    if (thread.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(wakeFd, &one, sizeof one);
        thread.join();
    }
    if (signalFd >= 0) {
        close(signalFd);
    }
    if (wakeFd >= 0) {
        close(wakeFd);
    }
}

void SignalWatch::forwardTo(Queue& queue, std::function<void(int)> onSignal)
{
    if (!valid() || thread.joinable()) {
        return;
    }
    thread = std::thread([this, &queue, onSignal = std::move(onSignal)] {
        pollfd watched[2] = {{signalFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        while (true) {
            if (poll(watched, 2, -1) < 0) {
                continue; // EINTR
            }
            // Checked before the signal, so a stop request wins when both are ready.
            if (watched[1].revents != 0) {
                return;
            }
            signalfd_siginfo info{};
            if ((watched[0].revents & POLLIN) != 0 && read(signalFd, &info, sizeof info) == sizeof info) {
                const int number = static_cast<int>(info.ssi_signo);
                queue.async([onSignal, number] { onSignal(number); });
            }
        }
    });
}

} // namespace tarn::send
