#pragma once

#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

namespace tarn::x11 {

// Owning handles for what libxcb hands out. Replies and errors are malloc'ed by libxcb.
struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

// Waits for the reply to `cookie`; null when the request failed (the error is freed).
template <typename ReplyFunction, typename Cookie>
auto waitReply(ReplyFunction replyFunction, xcb_connection_t* connection, Cookie cookie)
{
    xcb_generic_error_t* error = nullptr;
    auto* reply = replyFunction(connection, cookie, &error);
    std::free(error);
    return XcbReply<std::remove_pointer_t<decltype(reply)>>(reply);
}

// True when a checked request without reply succeeded.
inline bool succeeded(xcb_connection_t* connection, xcb_void_cookie_t cookie)
{
    XcbReply<xcb_generic_error_t> error(xcb_request_check(connection, cookie));
    return error == nullptr;
}

// Opens `displayName` (nullptr: $DISPLAY); null when the display cannot be opened. `screen` gets
// the default screen.
XcbConnection connectTo(const char* displayName, xcb_screen_t** screen);

} // namespace tarn::x11
