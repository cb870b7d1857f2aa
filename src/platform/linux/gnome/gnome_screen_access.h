#pragma once

#include <memory>
#include <string>

#include "platform/linux/gnome/dbus_thread.h"
#include "platform/screen_access.h"

namespace tarn {

// On GNOME on Wayland an unsandboxed program records the screen through Mutter's ScreenCast
// service without being asked: capture counts as allowed exactly when that service is on the
// session bus.
std::unique_ptr<ScreenAccess> makeGnomeScreenAccess(std::shared_ptr<gnome::DBusThread> dbus);

// Whether Mutter's ScreenCast, and its RemoteDesktop (which injects input), are on the session
// bus at `bus` (empty: the session's) now; false without a session bus.
bool mutterScreenCastReachable(const std::string& bus = {});
bool mutterRemoteDesktopReachable(const std::string& bus = {});

} // namespace tarn
