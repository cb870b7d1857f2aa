#pragma once

#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "platform/capture_service.h"

namespace tarn {

// The capture service on an X11 display (nullptr: $DISPLAY), or why the display cannot be used.
//
// Displays are RandR 1.5 monitors, known by the atom of their name; a server without RandR
// monitors offers its root window as the one display. Each stream has its own X connection and
// thread: MIT-SHM grabs of the monitor's rectangle, taken only after DAMAGE reported a change
// inside it (or, when the cursor is shown, the cursor moved or changed), at most one per
// minimum frame interval, converted and scaled with libyuv. X11 grabs never contain the cursor;
// when it is to be shown it is drawn in from the XFixes cursor image.
tl::expected<std::shared_ptr<CaptureService>, std::string> makeX11CaptureService(const char* displayName = nullptr);

} // namespace tarn
