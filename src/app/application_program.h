#pragma once

#include "app/display_options.h"

namespace tarn::app {

// The application: its window, the tray item where the desktop has a tray, and the controller on
// the real backends, until the user quits, SIGINT or SIGTERM arrives, or the desktop session ends;
// then every session is stopped in list order (each teardown waited for at most a few seconds).
// A second start shows the running window and returns 0 at once.
int runApplication(const DisplayOptions& options, int& argc, char** argv);

} // namespace tarn::app
