#pragma once

#include <cstdint>
#include <optional>

#include <xcb/xcb.h>

namespace tarn::x11 {

// Asks the client that has the keyboard focus to answer once it has handled every event sent to
// it before: the window manager's ping (_NET_WM_PING), which toolkits answer from their event
// loop, in order. The answer comes back as a client message on the root window.
// Not thread-safe: used on the queue that reads `connection`'s events.
class FocusPing {
public:
    // Selects StructureNotify and SubstructureNotify on the root window, where answers are sent
    // (added to the events the connection already selected there). `connection` and `screen` outlive it.
    FocusPing(xcb_connection_t* connection, const xcb_screen_t& screen);

    // Sends ping `number` to the top-level window of the focused client, which it returns;
    // none when no window has the focus.
    xcb_window_t send(std::uint32_t number);
    // The number `event` carries if it is an answer to a ping (ours or the window manager's:
    // the caller tells them apart by the number).
    std::optional<std::uint32_t> answer(const xcb_generic_event_t& event) const;

private:
    xcb_window_t focusedTopLevel();
    bool hasProtocols(xcb_window_t window);

    xcb_connection_t* const connection;
    const xcb_screen_t& screen;
    xcb_atom_t protocols = XCB_NONE;
    xcb_atom_t ping = XCB_NONE;
};

} // namespace tarn::x11
