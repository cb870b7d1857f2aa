#pragma once

#include <chrono>
#include <string>

namespace tarn {

// The accessibility bus of the desktop session, through which AT-SPI2 applications publish their
// trees: the session bus names it (org.a11y.Bus.GetAddress) and starts it on demand.
struct AccessibilityBusOptions {
    // The session bus address. Empty: $DBUS_SESSION_BUS_ADDRESS; without one there is no bus, and
    // none is started (libdbus would start one for the display that outlives the program).
    std::string sessionBus;
    // Each call on a bus gives up after this long.
    std::chrono::milliseconds timeout{300};
};

// True when the session bus names the accessibility bus and a connection to it succeeds.
// Blocks for at most about twice the time-out plus the connection set-up; any thread.
bool accessibilityBusReachable(const AccessibilityBusOptions& options = {});

// Turns the session's accessibility on (the org.a11y.Status IsEnabled switch, which toolkits such
// as Qt wait for before they publish their trees, and which the GNOME bus launcher keeps in its
// toolkit-accessibility setting). True when the bus took the change. Any thread.
bool enableAccessibility(const AccessibilityBusOptions& options = {});

} // namespace tarn
