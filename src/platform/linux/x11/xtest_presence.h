#pragma once

#include <string>

namespace tarn {

// True when the X display opens and offers the XTEST extension, through which the program posts
// pointer and keyboard events. `display` is an X display name; empty means $DISPLAY. Opens a
// connection of its own each time, so the answer follows the display going away.
bool xtestAvailable(const std::string& display = {});

} // namespace tarn
