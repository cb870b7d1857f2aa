/*
 * Gives a test an X window over the whole screen and turns the button events it receives into
 * short texts to compare. The constructor maps the window and waits for the server's notice, so
 * clicks injected afterwards have a window to land on. Reading then goes through one polling loop,
 * which consumes events in order and drops those its matcher refuses, so a second read continues
 * where the first ended.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <xcb/xcb.h>

#include "platform/linux/x11/x11_monitors.h"
#include "platform/linux/x11/xcb_handles.h"

namespace tarn::test {

using namespace std::chrono_literals;

// An X client that covers the screen with a window of its own and records where the pointer
// buttons go down and up, in root coordinates.
class ButtonRecorder {
public:
    ButtonRecorder() : connection(x11::connectTo(nullptr, &screen))
    {
        window = xcb_generate_id(connection.get());
        // The values must follow the order of the mask bits: first override-redirect, which keeps
        // a window manager from placing the window, then the events. Structure notifications are
        // what deliver the map event awaited below.
        const std::uint32_t values[] = {1, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                               XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(connection.get(), XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, screen->width_in_pixels,
                          screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(connection.get(), window);
        // xcb buffers requests and polling does not send them, so without the flush the wait would
        // run out.
        xcb_flush(connection.get());
        wait(1, 2s, [](const xcb_generic_event_t& event) { return (event.response_type & 0x7f) == XCB_MAP_NOTIFY; });
    }
    // The body runs before the members are destroyed, so the connection is still open here.
    ~ButtonRecorder() { xcb_destroy_window(connection.get(), window), xcb_flush(connection.get()); }

    // The next `count` button events as "press 1 at 320,400", waiting up to `limit`.
    std::vector<std::string> buttons(std::size_t count, std::chrono::milliseconds limit = 2s)
    {
        std::vector<std::string> seen;
        wait(count, limit, [&seen](const xcb_generic_event_t& event) {
            // The top bit only marks events sent by another client: 0x84 and 0x04 are both a
            // button press.
            const int type = event.response_type & 0x7f;
            if (type != XCB_BUTTON_PRESS && type != XCB_BUTTON_RELEASE) {
                return false;
            }
            // Press and release events share one layout, so this cast serves both.
            const auto& button = reinterpret_cast<const xcb_button_press_event_t&>(event);
            seen.push_back(fmt::format("{} {} at {},{}", type == XCB_BUTTON_PRESS ? "press" : "release", button.detail,
                                       button.root_x, button.root_y));
            return true;
        });
        // Holds fewer than `count` texts when the limit passes first.
        return seen;
    }

private:
    template <typename Match>
    void wait(std::size_t count, std::chrono::milliseconds limit, Match match)
    {
        // One deadline for the whole call, not for each event.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::size_t matched = 0;
        while (matched < count && std::chrono::steady_clock::now() < deadline) {
            x11::XcbReply<xcb_generic_event_t> event(xcb_poll_for_event(connection.get()));
            if (!event) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            matched += match(*event) ? 1 : 0;
        }
    }

    // Must stay declared before the connection, whose initializer fills it in; the other way
    // round, this nullptr would overwrite the screen.
    xcb_screen_t* screen = nullptr;
    x11::XcbConnection connection;
    xcb_window_t window = 0;
};

} // namespace tarn::test
