/*
 * Shows a full-screen X11 window with an off-screen page beside it, to be painted with plain
 * rectangles and block copies. The factory at the end opens the connection, moves it into the
 * window object and runs setUp, where the server confirms each resource before a handle takes
 * charge of it. After that, fill and copy queue requests through one shared graphics context, and
 * sync pushes them out with a round trip. The window object owns the connection and the resources,
 * so destroying it also cleans up after a setUp that failed halfway.
 */
#include "platform/linux/x11/test_picture_window.h"

#include <limits>
#include <utility>
#include <vector>

#include <xcb/xcb.h>

#include "platform/linux/x11/xcb_handles.h"

namespace tarn::x11 {
namespace {

// A window, pixmap or graphics context, freed with `release` when it goes. Its connection must
// outlive it.
class XcbResource {
public:
    using Release = xcb_void_cookie_t (*)(xcb_connection_t*, std::uint32_t);

    XcbResource() = default;
    XcbResource(xcb_connection_t* connection, std::uint32_t id, Release release)
        : connection(connection), resourceId(id), release(release)
    {
    }
    // Leaves the source with id 0, so that only one of the two handles frees the resource.
    // Declaring the move also takes away the implicit copy.
    XcbResource(XcbResource&& other) noexcept
        : connection(other.connection), resourceId(std::exchange(other.resourceId, 0)), release(other.release)
    {
    }
    XcbResource& operator=(XcbResource&& other) noexcept
    {
        // Without this check a self-move would free the resource and leave the handle empty.
        if (this != &other) {
            // Frees what this handle held so far, while its own connection and release function
            // are still in place.
            reset();
            connection = other.connection;
            resourceId = std::exchange(other.resourceId, 0);
            release = other.release;
        }
        return *this;
    }
    ~XcbResource() { reset(); }

    std::uint32_t id() const { return resourceId; }

private:
    void reset()
    {
        if (resourceId != 0) {
            // The id is cleared as it is passed on, so a second reset does nothing.
            release(connection, std::exchange(resourceId, 0));
        }
    }

    xcb_connection_t* connection = nullptr;
    // 0 means nothing to free; X reserves it as None, so no real resource has it.
    std::uint32_t resourceId = 0;
    Release release = nullptr;
};

// X window and pixmap sizes are unsigned 16-bit and may not be zero, so 1 to 65535 passes.
bool fitsInSixteenBits(int size)
{
    return size > 0 && size <= std::numeric_limits<std::uint16_t>::max();
}

// The casts do not check: callers keep x and y within -32768 to 32767 and the sizes within 0 to
// 65535.
xcb_rectangle_t toXcb(PictureRectangle rectangle)
{
    return {static_cast<std::int16_t>(rectangle.x), static_cast<std::int16_t>(rectangle.y),
            static_cast<std::uint16_t>(rectangle.width), static_cast<std::uint16_t>(rectangle.height)};
}

class XcbTestPictureWindow final : public TestPictureWindow {
public:
    XcbTestPictureWindow(XcbConnection connection, const xcb_screen_t& screen)
        : connection(std::move(connection)), screen(screen)
    {
    }

    // Makes and maps the window, then the page and the graphics context; false as soon as the
    // server refuses one of them.
    bool setUp(int pageScreens);

    int width() const override { return screen.width_in_pixels; }
    int height() const override { return screen.height_in_pixels; }

    // Sends the whole list as one request. The colour stays in the shared context until the next
    // fill, which does not disturb copy, since a copy takes its pixels from the source.
    void fill(Surface surface, std::uint32_t rgb, std::span<const PictureRectangle> rectangles) override
    {
        std::vector<xcb_rectangle_t> boxes;
        boxes.reserve(rectangles.size());
        for (const PictureRectangle& rectangle : rectangles) {
            boxes.push_back(toXcb(rectangle));
        }
        // Colours are 24-bit RGB pixels on the TrueColor visuals this is used with.
        xcb_change_gc(connection.get(), context.id(), XCB_GC_FOREGROUND, &rgb);
        xcb_poly_fill_rectangle(connection.get(), drawable(surface), context.id(),
                                static_cast<std::uint32_t>(boxes.size()), boxes.data());
    }

    // Works in either direction because window and page both have the depth of the root window;
    // the server refuses copies between different depths.
    void copy(Surface from, PictureRectangle area, Surface to, int toX, int toY) override
    {
        const xcb_rectangle_t source = toXcb(area);
        xcb_copy_area(connection.get(), drawable(from), drawable(to), context.id(), source.x, source.y,
                      static_cast<std::int16_t>(toX), static_cast<std::int16_t>(toY), source.width, source.height);
    }

    tl::expected<void, TestPictureError> sync() override
    {
        // Any request with a reply will do: the reply comes after everything sent before it.
        xcb_connection_t* c = connection.get();
        XcbReply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        // Looks at the connection and not at the reply, so this reports a broken connection, not a
        // drawing request that the server refused.
        if (xcb_connection_has_error(c) != 0) {
            return tl::unexpected(TestPictureError::connectionBroken);
        }
        return {};
    }

private:
    std::uint32_t drawable(Surface surface) const { return surface == Surface::window ? window.id() : page.id(); }

    // The connection comes first so that it closes last, after the resources below are freed.
    XcbConnection connection;
    // Points into the setup data that belongs to the connection, so it is valid as long as
    // `connection` is.
    const xcb_screen_t& screen;
    XcbResource window;
    XcbResource page;
    XcbResource context;
};

// Each creation is a checked request that waits for the server's answer, and the handle is filled
// only on success, so an id that was refused is never freed.
bool XcbTestPictureWindow::setUp(int pageScreens)
{
    xcb_connection_t* c = connection.get();
    // With a height of 1080, 60 screens make 64800 and fit, while 61 make 65880 and are refused
    // below; 0 screens are refused too.
    const int pageHeight = height() * pageScreens;
    if (!fitsInSixteenBits(width()) || !fitsInSixteenBits(pageHeight)) {
        return false;
    }
    const xcb_window_t windowId = xcb_generate_id(c);
    // The values must stand in the order of their mask bits, background before override-redirect,
    // whatever the order in the mask expression. Override-redirect keeps the window manager from
    // placing or framing the window.
    const std::uint32_t windowValues[] = {screen.white_pixel, 1}; // background, override-redirect
    if (!succeeded(c, xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, windowId, screen.root, 0, 0,
                                                screen.width_in_pixels, screen.height_in_pixels, 0,
                                                XCB_WINDOW_CLASS_INPUT_OUTPUT, screen.root_visual,
                                                XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, windowValues))) {
        return false;
    }
    window = XcbResource(c, windowId, &xcb_destroy_window);
    xcb_map_window(c, windowId);

    // The page takes the root's depth, like the window, which is what lets one context serve both.
    // A new pixmap has undefined contents, so draw on it before copying from it.
    const xcb_pixmap_t pageId = xcb_generate_id(c);
    if (!succeeded(c, xcb_create_pixmap_checked(c, screen.root_depth, pageId, windowId, screen.width_in_pixels,
                                                static_cast<std::uint16_t>(pageHeight)))) {
        return false;
    }
    page = XcbResource(c, pageId, &xcb_free_pixmap);

    const xcb_gcontext_t contextId = xcb_generate_id(c);
    // With exposures left on, copies would make the server send events that nothing in this class
    // reads.
    const std::uint32_t contextValues[] = {0, 0}; // foreground, no graphics exposures
    if (!succeeded(c, xcb_create_gc_checked(c, contextId, windowId, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES,
                                            contextValues))) {
        return false;
    }
    context = XcbResource(c, contextId, &xcb_free_gc);
    return true;
}

} // namespace

tl::expected<std::unique_ptr<TestPictureWindow>, TestPictureError> makeTestPictureWindow(int pageScreens)
{
    xcb_screen_t* screen = nullptr;
    XcbConnection connection = connectTo(nullptr, &screen);
    if (!connection) {
        return tl::unexpected(TestPictureError::displayUnavailable);
    }
    // Moving the handle does not move the connection itself, so `*screen`, which lives in its
    // setup data, stays valid.
    auto window = std::make_unique<XcbTestPictureWindow>(std::move(connection), *screen);
    if (!window->setUp(pageScreens)) {
        return tl::unexpected(TestPictureError::windowRefused);
    }
    return std::unique_ptr<TestPictureWindow>(std::move(window));
}

} // namespace tarn::x11
