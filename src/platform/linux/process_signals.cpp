/*
 * Ignores SIGPIPE process-wide, so writing to a closed pipe or socket fails with EPIPE.
 */
#include "platform/linux/process_signals.h"

#include <csignal>

namespace tarn {

void ignoreBrokenPipeSignal()
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

} // namespace tarn
