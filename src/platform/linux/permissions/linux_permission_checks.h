#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/linux/accessibility_bus.h"
#include "platform/permission_checks.h"

namespace tarn {

// What the permissions panel shows on Linux, where no dialog grants anything:
//   screenCapture  X11: the X display opens and a one-pixel grab of its root window succeeds;
//                  Wayland: Mutter's ScreenCast service is on the session bus (GNOME);
//   input          X11: the X display offers the XTEST extension;
//                  Wayland: Mutter's RemoteDesktop service is on the session bus;
//   focusDetection the session's accessibility bus answers (AT-SPI2);
//   waylandSession XDG_SESSION_TYPE is "wayland" or WAYLAND_DISPLAY is set: the X display, if
//                  any, is XWayland, which shows no native Wayland window, and is not asked.
// requestAccessibility turns the session's accessibility switch on (org.a11y.Status IsEnabled,
// which the GNOME bus launcher keeps in org.gnome.desktop.interface toolkit-accessibility).
// Desktops without that switch simply do not answer; nothing else is changed.
struct LinuxPermissionOptions {
    // The X display name. Empty: $DISPLAY.
    std::string display;
    AccessibilityBusOptions accessibility;
    // The session's environment as read when making the checks; unset members read the
    // process's environment at each check.
    std::optional<std::string> sessionType;   // XDG_SESSION_TYPE
    std::optional<std::string> waylandDisplay; // WAYLAND_DISPLAY
};

std::shared_ptr<PermissionChecks> makeLinuxPermissionChecks(LinuxPermissionOptions options = {});

// Whether a session with this XDG_SESSION_TYPE and WAYLAND_DISPLAY (null: unset) is Wayland.
bool isWaylandSession(const char* sessionType, const char* waylandDisplay);

} // namespace tarn
