/*
 * Tells whether the screen can be read by trying it: each check opens a connection, grabs one
 * pixel of the first screen's root window and closes the connection again. Nothing is kept between
 * checks but the display name.
 */
#include "platform/linux/x11/x11_screen_access.h"

#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

namespace tarn {

namespace {

struct ConnectionCloser {
    // Also runs for a connection that failed to open, as xcb_connect returns an object that must
    // be released even then.
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

class X11ScreenAccess final : public ScreenAccess {
public:
    explicit X11ScreenAccess(std::string display) : display(std::move(display)) {}

    bool preflightScreenCapture() override
    {
        // A connection of its own per check: the answer must follow the display going away.
        std::unique_ptr<xcb_connection_t, ConnectionCloser> connection(
            xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr));
        if (xcb_connection_has_error(connection.get()) != 0) {
            return false;
        }
        const xcb_setup_t* setup = xcb_get_setup(connection.get());
        const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
        if (screens.rem == 0) {
            return false;
        }
        // One pixel at (0, 0) with all planes, the smallest grab that still shows whether reading
        // works.
        const xcb_get_image_cookie_t cookie =
            xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screens.data->root, 0, 0, 1, 1, ~0u);
        xcb_generic_error_t* error = nullptr;
        std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
            xcb_get_image_reply(connection.get(), cookie, &error), &std::free);
        // Asking for the error hands its ownership to this function; it is null on success, which
        // free accepts.
        std::free(error);
        return reply != nullptr;
    }

private:
    std::string display;
};

} // namespace

std::unique_ptr<ScreenAccess> makeX11ScreenAccess(std::string display)
{
    return std::make_unique<X11ScreenAccess>(std::move(display));
}

} // namespace tarn
