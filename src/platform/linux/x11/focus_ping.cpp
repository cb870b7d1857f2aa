#include "platform/linux/x11/focus_ping.h"

#include <cstring>
#include <string_view>

#include "platform/linux/x11/xcb_handles.h"

namespace tarn::x11 {

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, std::string_view name)
{
    auto reply = waitReply(xcb_intern_atom_reply, connection,
                           xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()));
    return reply ? reply->atom : XCB_NONE;
}

// Deep enough for any toolkit's nesting of windows; a loop in a broken tree ends here too.
constexpr int deepestWindow = 32;

} // namespace

FocusPing::FocusPing(xcb_connection_t* connection, const xcb_screen_t& screen)
    : connection(connection), screen(screen), protocols(internAtom(connection, "WM_PROTOCOLS")),
      ping(internAtom(connection, "_NET_WM_PING"))
{
    auto attributes = waitReply(xcb_get_window_attributes_reply, connection,
                                xcb_get_window_attributes(connection, screen.root));
    // Toolkits send the answer with one or the other of these masks.
    const std::uint32_t mask = (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY |
                               XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen.root, XCB_CW_EVENT_MASK, &mask);
}

bool FocusPing::hasProtocols(xcb_window_t window)
{
    auto property = waitReply(xcb_get_property_reply, connection,
                              xcb_get_property(connection, 0, window, protocols, XCB_ATOM_ATOM, 0, 0));
    return property && property->type != XCB_NONE;
}

xcb_window_t FocusPing::focusedTopLevel()
{
    auto focus = waitReply(xcb_get_input_focus_reply, connection, xcb_get_input_focus(connection));
    if (!focus || focus->focus == XCB_NONE) {
        return XCB_NONE;
    }
    if (focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus->focus == screen.root) {
        // Keys go to the window under the pointer: down to the first one with WM_PROTOCOLS.
        xcb_window_t window = screen.root;
        for (int depth = 0; depth < deepestWindow; ++depth) {
            auto pointer = waitReply(xcb_query_pointer_reply, connection, xcb_query_pointer(connection, window));
            if (!pointer || pointer->child == XCB_NONE) {
                break;
            }
            window = pointer->child;
            if (hasProtocols(window)) {
                return window;
            }
        }
        return window == screen.root ? XCB_NONE : window;
    }
    // The client's top-level window carries WM_PROTOCOLS; the focus may be one of its children.
    xcb_window_t window = focus->focus;
    for (int depth = 0; depth < deepestWindow && window != screen.root && window != XCB_NONE; ++depth) {
        if (hasProtocols(window)) {
            return window;
        }
        auto tree = waitReply(xcb_query_tree_reply, connection, xcb_query_tree(connection, window));
        if (!tree) {
            break;
        }
        window = tree->parent;
    }
    return focus->focus; // no WM_PROTOCOLS anywhere: the focused window's own client then
}

xcb_window_t FocusPing::send(std::uint32_t number)
{
    const xcb_window_t target = focusedTopLevel();
    if (target == XCB_NONE || protocols == XCB_NONE || ping == XCB_NONE) {
        return XCB_NONE;
    }
    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = target;
    message.type = protocols;
    message.data.data32[0] = ping;
    message.data.data32[1] = number; // the time stamp the client sends back
    message.data.data32[2] = target;
    xcb_send_event(connection, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    return target;
}

std::optional<std::uint32_t> FocusPing::answer(const xcb_generic_event_t& event) const
{
    if ((event.response_type & 0x7f) != XCB_CLIENT_MESSAGE) {
        return std::nullopt;
    }
    const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(event);
    if (message.format != 32 || message.type != protocols || message.window != screen.root ||
        message.data.data32[0] != ping) {
        return std::nullopt;
    }
    return message.data.data32[1];
}

} // namespace tarn::x11
