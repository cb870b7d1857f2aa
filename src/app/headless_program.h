#pragma once

#include "app/display_options.h"

namespace tarn::app {

// Runs the controller without a window until SIGINT or SIGTERM, then stops every session in
// list order (each teardown waited for at most a few seconds) and returns the exit status.
int runHeadless(const DisplayOptions& options);

} // namespace tarn::app
