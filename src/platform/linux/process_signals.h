#pragma once

namespace tarn {

// Writing to a socket whose peer has gone (OpenSSL sending an alert, say) raises SIGPIPE, whose
// default action kills the process. Every program of ours ignores it once at start-up and lets
// the failed write report EPIPE instead. Safe to call more than once, from the main thread.
void ignoreBrokenPipeSignal();

} // namespace tarn
