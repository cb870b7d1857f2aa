#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include <xcb/xcb.h>

#include "platform/linux/x11/keyboard_map.h"
#include "platform/linux/x11/xcb_handles.h"

namespace tarn::test {

// The keyboard mapping of $DISPLAY now.
inline std::vector<std::uint32_t> currentMapping()
{
    xcb_screen_t* screen = nullptr;
    auto connection = x11::connectTo(nullptr, &screen);
    return x11::KeyboardMap::read(connection.get()).keysyms();
}

// Waits, on the server's notifications of mapping changes (every client gets them), until the
// keyboard mapping equals `expected`; false when `limit` passes first.
inline bool mappingBecomes(const std::vector<std::uint32_t>& expected,
                           std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    xcb_screen_t* screen = nullptr;
    auto connection = x11::connectTo(nullptr, &screen);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (x11::KeyboardMap::read(connection.get()).keysyms() != expected) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd socket{xcb_get_file_descriptor(connection.get()), POLLIN, 0};
        ::poll(&socket, 1, static_cast<int>(left.count()));
        while (x11::XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection.get())}) {
        }
    }
    return true;
}

} // namespace tarn::test
