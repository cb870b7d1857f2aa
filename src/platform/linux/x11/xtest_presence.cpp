/*
 * Opens a short-lived XCB connection to learn whether the display offers XTEST.
 */
#include "platform/linux/x11/xtest_presence.h"

#include <memory>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace tarn {

namespace {

struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

} // namespace

bool xtestAvailable(const std::string& display)
{
    std::unique_ptr<xcb_connection_t, ConnectionCloser> connection(
        xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr));
    // Even a failed xcb_connect returns an object, so the error state is tested.
    if (xcb_connection_has_error(connection.get()) != 0) {
        return false;
    }
    // The connection owns this reply; it must not be freed.
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection.get(), &xcb_test_id);
    return xtest != nullptr && xtest->present != 0;
}

} // namespace tarn
