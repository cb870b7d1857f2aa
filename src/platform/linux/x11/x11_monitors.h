#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <xcb/xcb.h>

namespace tarn::x11 {

// One capturable rectangle of the root window.
struct Monitor {
    // RandR monitors are named by the atom of their name ("screen", "HDMI-1", or whatever a
    // virtual display was called), which stays the same while the server runs, also for
    // monitors without an output. Without RandR monitors the root window is the one display and
    // is known by its window id.
    std::uint32_t id = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool primary = false;
    bool automatic = false; // made by the server for an output, not set by a client


    bool operator==(const Monitor&) const = default;
};

// Asks once (and remembers) whether the server has RandR 1.5 monitors.
bool hasRandrMonitors(xcb_connection_t* connection);

// The active monitors in the server's order, or the whole root window when the server has no
// RandR monitors. Nothing when the connection failed.
std::optional<std::vector<Monitor>> listMonitors(xcb_connection_t* connection, const xcb_screen_t& screen);

// The primary monitor; without one the first the server made for an output (a client-set
// monitor, such as a virtual display, never becomes main by being listed first); else the first.
const Monitor* mainMonitor(const std::vector<Monitor>& monitors);

const Monitor* findMonitor(const std::vector<Monitor>& monitors, std::uint32_t id);

// The active monitor `id`, asked of the server now; nothing when it is not listed or the
// connection failed.
std::optional<Monitor> monitorWithID(xcb_connection_t* connection, const xcb_screen_t& screen, std::uint32_t id);

} // namespace tarn::x11
