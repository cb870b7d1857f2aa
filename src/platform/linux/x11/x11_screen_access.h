#pragma once

#include <memory>
#include <string>

#include "platform/screen_access.h"

namespace tarn {

// On X11 nobody grants "screen recording": a client that can open the display can read its
// pixels. So capture counts as allowed exactly when the display opens and a one-pixel grab of
// its root window succeeds. `display` is an X display name; empty means $DISPLAY.
std::unique_ptr<ScreenAccess> makeX11ScreenAccess(std::string display = {});

} // namespace tarn
