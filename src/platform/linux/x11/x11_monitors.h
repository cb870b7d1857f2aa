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

// The monitors of one screen, listed again only after the server announced a change of layout:
// a RandR screen, CRTC or output change, or a ConfigureNotify of the root window (the only sign
// of a monitor a client set or deleted). Asking many times a second then costs nothing.
// Not thread-safe: its owner feeds it the connection's events and asks it under one lock.
class MonitorCache {
public:
    // Selects those events on the root window of `screen` through `connection`, which outlives
    // the cache and whose events the owner reads.
    MonitorCache(xcb_connection_t* connection, const xcb_screen_t& screen);

    // Call with each event read from the connection. True when it changed the layout.
    bool note(const xcb_generic_event_t& event);
    // The active monitor `id`; nothing when it is not listed or the connection failed.
    std::optional<Monitor> monitorWithID(std::uint32_t id);

private:
    xcb_connection_t* const connection;
    const xcb_screen_t& screen;
    std::uint8_t randrFirstEvent = 0; // 0: no RandR
    std::optional<std::vector<Monitor>> monitors; // nothing: to be listed again
};

} // namespace tarn::x11
