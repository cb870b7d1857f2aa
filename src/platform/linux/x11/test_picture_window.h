#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include <tl/expected.hpp>

namespace tarn::x11 {

enum class TestPictureError {
    displayUnavailable, // the display named by $DISPLAY does not open
    windowRefused,      // the server refused the window, its page or its graphics context
    connectionBroken,   // the connection to the display broke
};

// An area in pixels; the top-left corner is (0, 0).
struct PictureRectangle {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A window covering the whole default screen of an X display, for test pictures, with an
// off-screen page as wide as the screen to draw on first and copy from. It stays above other
// windows and out of the window manager's hands.
//
// Used from one thread. Drawing is buffered on the way to the server; sync() sends it and waits
// until the server has drawn it. Destroying the window frees the page, the window and the
// connection.
class TestPictureWindow {
public:
    enum class Surface { window, page };

    virtual ~TestPictureWindow() = default;

    // The size of the screen, and so of the window.
    virtual int width() const = 0;
    virtual int height() const = 0;

    // Fills `rectangles` of `surface` with one colour, 0xRRGGBB.
    virtual void fill(Surface surface, std::uint32_t rgb, std::span<const PictureRectangle> rectangles) = 0;

    // Copies `area` of `from` to the same size at (`toX`, `toY`) of `to`.
    virtual void copy(Surface from, PictureRectangle area, Surface to, int toX, int toY) = 0;

    // Sends what was drawn and waits until the server has done it; fails once the connection has
    // broken.
    virtual tl::expected<void, TestPictureError> sync() = 0;
};

// Opens the display named by $DISPLAY and shows a window covering its default screen, white until
// something is drawn, with a page `pageScreens` screens tall. Returns once the server has made
// all of them.
tl::expected<std::unique_ptr<TestPictureWindow>, TestPictureError> makeTestPictureWindow(int pageScreens);

} // namespace tarn::x11
