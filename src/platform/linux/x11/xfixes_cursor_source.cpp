// The cursor's location and picture on X11.

#include "platform/linux/x11/xfixes_cursor_source.h"

#include <mutex>
#include <span>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "platform/linux/frames/cursor_png.h"
#include "platform/linux/x11/x11_monitors.h"
#include "platform/linux/x11/xcb_handles.h"

namespace tarn {

namespace {

class XFixesCursorSource final : public CursorSource {
public:
    XFixesCursorSource(x11::XcbConnection connection, xcb_screen_t* screen, std::uint8_t firstEvent)
        : connection(std::move(connection)), screen(screen), firstEvent(firstEvent), monitors(this->connection.get(), *screen)
    {
        xcb_xfixes_select_cursor_input(this->connection.get(), screen->root,
                                       XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
        xcb_flush(this->connection.get());
    }

    std::optional<GlobalPoint> pointerLocation() override
    {
        auto pointer =
            x11::waitReply(xcb_query_pointer_reply, connection.get(), xcb_query_pointer(connection.get(), screen->root));
        if (!pointer) {
            return std::nullopt;
        }
        return GlobalPoint{double(pointer->root_x), double(pointer->root_y)};
    }

    // Asked at every position tick: listed again only after the layout changed.
    DesktopRect displayBounds(std::uint32_t displayID) override
    {
        std::lock_guard lock(mutex);
        readEvents();
        const auto monitor = monitors.monitorWithID(displayID);
        return monitor ? DesktopRect{monitor->x, monitor->y, monitor->width, monitor->height} : DesktopRect{};
    }

    std::optional<CursorImage> cursorImage() override
    {
        std::lock_guard lock(mutex);
        readEvents();
        if (stale) {
            // Right after a client freed the cursor it set, the server refuses the picture until
            // the pointer moves: keep the last one and ask again on the next look.
            if (auto fetched = fetchImage()) {
                latest = std::move(fetched);
                stale = false;
            }
        }
        return latest;
    }

private:
    // Reads the events that came: a changed cursor makes the picture stale, a changed layout
    // the monitors. Under `mutex`.
    void readEvents()
    {
        while (x11::XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection.get())}) {
            if ((event->response_type & 0x7f) == firstEvent + XCB_XFIXES_CURSOR_NOTIFY) {
                stale = true;
            } else {
                monitors.note(*event);
            }
        }
    }

    std::optional<CursorImage> fetchImage()
    {
        auto reply = x11::waitReply(xcb_xfixes_get_cursor_image_reply, connection.get(),
                                    xcb_xfixes_get_cursor_image(connection.get()));
        if (!reply) {
            return std::nullopt;
        }
        const std::span<const std::uint32_t> pixels(xcb_xfixes_get_cursor_image_cursor_image(reply.get()),
                                                    xcb_xfixes_get_cursor_image_cursor_image_length(reply.get()));
        CursorImage image{
            .png = frames::cursorPng(reply->width, reply->height, pixels),
            .width = double(reply->width),
            .height = double(reply->height),
            .hotX = double(reply->xhot),
            .hotY = double(reply->yhot),
            .contentHash = 0,
        };
        if (image.png.empty()) {
            return std::nullopt;
        }
        // Of the picture as sent: servers may leave garbage in the colour of transparent pixels.
        image.contentHash = frames::cursorHash(reply->width, reply->height, reply->xhot, reply->yhot, image.png);
        return image;
    }

    const x11::XcbConnection connection;
    xcb_screen_t* const screen;
    const std::uint8_t firstEvent;

    std::mutex mutex; // over the connection's events and what is cached, for the overlays of several sessions
    x11::MonitorCache monitors;
    bool stale = true;
    std::optional<CursorImage> latest;
};

} // namespace

tl::expected<std::shared_ptr<CursorSource>, std::string> makeXFixesCursorSource(std::string display)
{
    xcb_screen_t* screen = nullptr;
    auto connection = x11::connectTo(display.empty() ? nullptr : display.c_str(), &screen);
    if (!connection) {
        return tl::make_unexpected(std::string("the X display does not open"));
    }
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection.get(), &xcb_xfixes_id);
    if (xfixes == nullptr || xfixes->present == 0) {
        return tl::make_unexpected(std::string("the X display has no XFixes extension"));
    }
    auto version = x11::waitReply(xcb_xfixes_query_version_reply, connection.get(),
                                  xcb_xfixes_query_version(connection.get(), 4, 0));
    if (!version) {
        return tl::make_unexpected(std::string("the X display has no XFixes extension"));
    }
    return std::make_shared<XFixesCursorSource>(std::move(connection), screen, xfixes->first_event);
}

} // namespace tarn
