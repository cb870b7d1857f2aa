// The cursor's location and picture on X11.

#include "platform/linux/x11/xfixes_cursor_source.h"

#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include "platform/linux/frames/cursor_png.h"
#include "platform/linux/x11/x11_monitors.h"
#include "platform/linux/x11/xcb_handles.h"

namespace tarn {

namespace {

// XFixes on `connection`: its first event number, or nothing when the server lacks it. It answers
// only a client that said which version it speaks, so this says it.
std::optional<std::uint8_t> startXFixes(xcb_connection_t* connection)
{
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (xfixes == nullptr || xfixes->present == 0 ||
        !x11::waitReply(xcb_xfixes_query_version_reply, connection, xcb_xfixes_query_version(connection, 4, 0))) {
        return std::nullopt;
    }
    return xfixes->first_event;
}

// Hears of the pointer's motion (XInput 2's raw motion, from every pointing device, wherever the
// pointer is) and of a new cursor picture (XFixes) on a connection and a thread of its own.
class MotionWatch final : public CursorWatch {
public:
    static std::unique_ptr<MotionWatch> make(const std::string& display, std::function<void()> changed)
    {
        xcb_screen_t* screen = nullptr;
        auto connection = x11::connectTo(display.empty() ? nullptr : display.c_str(), &screen);
        if (!connection) {
            return nullptr;
        }
        xcb_connection_t* c = connection.get();
        const xcb_query_extension_reply_t* input = xcb_get_extension_data(c, &xcb_input_id);
        if (input == nullptr || input->present == 0) {
            return nullptr;
        }
        auto version = x11::waitReply(xcb_input_xi_query_version_reply, c, xcb_input_xi_query_version(c, 2, 0));
        if (!version || version->major_version < 2) {
            return nullptr;
        }
        struct {
            xcb_input_event_mask_t head;
            std::uint32_t mask;
        } motion{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
        xcb_input_xi_select_events(c, screen->root, 1, &motion.head);
        if (!startXFixes(c)) {
            return nullptr;
        }
        xcb_xfixes_select_cursor_input(c, screen->root, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
        xcb_flush(c);
        const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) {
            return nullptr;
        }
        return std::unique_ptr<MotionWatch>(new MotionWatch(std::move(connection), wake, std::move(changed)));
    }

    ~MotionWatch() override
    {
        const std::uint64_t one = 1;
        (void)::write(wake, &one, sizeof one);
        thread.join();
        ::close(wake);
    }

private:
    MotionWatch(x11::XcbConnection connection, int wake, std::function<void()> changed)
        : connection(std::move(connection)), wake(wake), changed(std::move(changed)),
          thread([this] { run(); })
    {
    }

    void run()
    {
        xcb_connection_t* c = connection.get();
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake, POLLIN, 0}};
        while (xcb_connection_has_error(c) == 0) {
            bool heard = false;
            while (x11::XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
                heard = true;
            }
            if (heard) {
                changed();
            }
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                return;
            }
            if (fds[1].revents != 0) {
                return;
            }
        }
    }

    const x11::XcbConnection connection;
    const int wake;
    const std::function<void()> changed;
    std::thread thread; // last: it starts once the rest is in place
};

class XFixesCursorSource final : public CursorSource {
public:
    XFixesCursorSource(x11::XcbConnection connection, xcb_screen_t* screen, std::uint8_t firstEvent, std::string display)
        : connection(std::move(connection)), screen(screen), firstEvent(firstEvent),
          monitors(this->connection.get(), *screen), display(std::move(display))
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

    // Nothing on a server without XInput 2: the overlay then keeps looking.
    std::unique_ptr<CursorWatch> watch(std::function<void()> changed) override
    {
        return MotionWatch::make(display, std::move(changed));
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
    const std::string display;
};

} // namespace

tl::expected<std::shared_ptr<CursorSource>, std::string> makeXFixesCursorSource(std::string display)
{
    xcb_screen_t* screen = nullptr;
    auto connection = x11::connectTo(display.empty() ? nullptr : display.c_str(), &screen);
    if (!connection) {
        return tl::make_unexpected(std::string("the X display does not open"));
    }
    const auto firstEvent = startXFixes(connection.get());
    if (!firstEvent) {
        return tl::make_unexpected(std::string("the X display has no XFixes extension"));
    }
    return std::make_shared<XFixesCursorSource>(std::move(connection), screen, *firstEvent, std::move(display));
}

} // namespace tarn
