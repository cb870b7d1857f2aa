#pragma once

#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "platform/capture_service.h"
#include "platform/cursor_source.h"
#include "platform/linux/gnome/capture_sessions.h"
#include "platform/linux/gnome/cursor_tracker.h"
#include "platform/linux/gnome/dbus_thread.h"
#include "platform/linux/gnome/gnome_displays.h"
#include "platform/screen_access.h"
#include "platform/virtual_display.h"

namespace tarn {

// Everything of a GNOME on Wayland desktop the sessions of one program share: the one connection
// to the session bus with its thread, Mutter's monitors, the capture service, the cursor from the
// captures' metadata, screen access, and the Mutter session of each running capture (where input
// goes).
struct GnomeBackends {
    std::shared_ptr<gnome::DBusThread> dbus;
    std::shared_ptr<gnome::GnomeDisplays> displays;
    std::shared_ptr<gnome::CaptureSessions> sessions;
    std::shared_ptr<CaptureService> capture;
    std::shared_ptr<CursorSource> cursor;
    std::shared_ptr<ScreenAccess> screenAccess;
    std::shared_ptr<VirtualDisplayFactory> virtualDisplays;
};

// Fails, saying why, when there is no session bus or Mutter's ScreenCast or DisplayConfig is not on it.
tl::expected<GnomeBackends, std::string> makeGnomeBackends();

} // namespace tarn
