// The cursor overlay on a real X server: the pointer moved through XTest, the root window's
// cursor changed, the messages that come of it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrandr.h>
#include <png.h>
#include <xcb/xfixes.h>

#include "input/input_injector.h"
#include "platform/linux/x11/x11_monitors.h"
#include "platform/linux/x11/xcb_handles.h"
#include "platform/linux/x11/xfixes_cursor_source.h"
#include "platform/linux/x11/xtest_input_events.h"
#include "protocol/base64.h"
#include "runtime/clock.h"
#include "runtime/serial_queue.h"
#include "session/cursor_overlay.h"
#include "support/child_process.h"
#include "support/xvfb.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;

// The messages an overlay sends, from its queue to the test thread.
class SentMessages {
public:
    // Called through the overlay's send port on the queue's side, while waitFor and all read on
    // the test thread. All three take the same mutex, as a push may move the vector's storage
    // under a reader.
    void add(std::string text)
    {
        std::lock_guard lock(mutex);
        messages.push_back(std::move(text));
    }
    // True once a message satisfies `match`, within five seconds.
    bool waitFor(const std::function<bool(const std::string&)>& match)
    {
        // Polls instead of being notified. Each round scans from the first message, so one that
        // came before the call counts too, and two calls in a row do not prove the order of their
        // messages.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                // The inner block frees the lock before the sleep, so add can get in between two
                // looks.
                std::lock_guard lock(mutex);
                if (std::any_of(messages.begin(), messages.end(), match)) {
                    return true;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    std::vector<std::string> all()
    {
        std::lock_guard lock(mutex);
        // The copy is made before the lock is released, so the caller can walk it while more
        // messages arrive.
        return messages;
    }

private:
    std::mutex mutex;
    std::vector<std::string> messages;
};

// The RGBA pixels of a PNG.
std::vector<std::uint8_t> decodePng(const std::vector<std::byte>& png, int& width, int& height)
{
    // libpng wants the structure zeroed and its version set before the first call. When the header
    // cannot be read, the result is empty and width and height keep the caller's values.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
        return {};
    }
    // The format has to be chosen before PNG_IMAGE_SIZE, which depends on it: 16×16 pixels of RGBA
    // take 1024 bytes.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows without padding, so pixel i begins at byte 4 * i.
    png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return pixels;
}

TEST(XFixesCursor, PointerMovesBecomeCursorMessagesOfTheCapturedMonitor)
{
    Display* display = XOpenDisplay(nullptr);
    // The allocated structure starts zeroed, which leaves the monitor at the origin: it covers x
    // from 0 to 639 and y from 0 to 799.
    XRRMonitorInfo* monitor = XRRAllocateMonitor(display, 0);
    monitor->name = XInternAtom(display, "tarn-left", False);
    monitor->width = 640;
    monitor->height = 800;
    XRRSetMonitor(display, DefaultRootWindow(display), monitor);
    // The name's atom doubles as the id the overlay is started with and the key that deletes the
    // monitor, so it is read before the structure is freed.
    const auto left = static_cast<std::uint32_t>(monitor->name);
    XRRFreeMonitors(monitor);
    // Xlib buffers requests. Without the round trip the source's own connection could look before
    // the monitor exists.
    XSync(display, False);

    auto source = makeXFixesCursorSource();
    ASSERT_TRUE(source);
    auto queue = makeSerialQueue("sender.video");
    SentMessages sent;
    auto overlay = std::make_shared<CursorOverlay>(CursorOverlay::Ports{
        .source = *source,
        .queue = queue,
        .connectionReady = [] { return true; },
        .send = [&sent](std::string text) { sent.add(std::move(text)); },
    });
    auto events = *makeXTestInputEvents({}, makeSerialQueue("input.x11"), SystemClock::shared());
    // In fractions of the monitor this is 320 / 640 = 0.5 and 200 / 800 = 0.25, the numbers
    // expected below.
    events->movePointer(320, 200);
    queue->async([overlay, left] { overlay->start(left); });

    EXPECT_TRUE(sent.waitFor([](const std::string& m) { return m == R"({"type":"cursor","x":0.5000,"y":0.2500,"v":1})"; }));
    // 900 lies right of the monitor's 640 columns, so the pointer counts as hidden and the message
    // carries no position.
    events->movePointer(900, 400);
    EXPECT_TRUE(sent.waitFor([](const std::string& m) { return m == R"({"type":"cursor","v":0})"; }));
    EXPECT_TRUE(sent.waitFor([](const std::string& m) { return m.starts_with(R"({"type":"cursorImg",)"); }));

    // A new cursor: exactly one more picture.
    const auto pictures = [&sent] {
        // One snapshot for both iterators: two calls of all() would give iterators into different
        // vectors.
        const auto all = sent.all();
        return std::count_if(all.begin(), all.end(), [](const std::string& m) { return m.starts_with(R"({"type":"cursorImg")"); });
    };
    const auto before = pictures();
    // The root window's cursor set by a client that stays (the server refuses the picture of a
    // cursor whose client has gone, as xsetroot's has).
    const Cursor beam = XCreateFontCursor(display, XC_xterm); // not animated, unlike the watch
    XDefineCursor(display, DefaultRootWindow(display), beam);
    XSync(display, False);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Ends early on the expected count. After a timeout, or when the count has jumped past it, the
    // check below fails.
    while (pictures() != before + 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(pictures(), before + 1);
    std::this_thread::sleep_for(200ms); // several image periods: no repeat
    EXPECT_EQ(pictures(), before + 1);

    // The overlay is stopped on the queue it was started on. The wait keeps the locals captured by
    // reference alive until that task has run.
    std::promise<void> stopped;
    queue->async([&] {
        overlay->stop();
        stopped.set_value();
    });
    stopped.get_future().wait();
    // The root cursor and the monitor are state of the server, not of this test, so they are
    // undone before the connection closes.
    XUndefineCursor(display, DefaultRootWindow(display));
    XFreeCursor(display, beam);
    XRRDeleteMonitor(display, DefaultRootWindow(display), left);
    XCloseDisplay(display);
}

// The overlay's looks rest on a still pointer only because the source tells it of every motion
// (XInput 2) and every new picture (XFixes), and of nothing else.
TEST(XFixesCursor, TheWatchTellsOfMotionAndOfANewPictureAndOfNothingWhileAllIsStill)
{
    auto source = makeXFixesCursorSource();
    ASSERT_TRUE(source);
    // Declared before the watch, so it outlives the callback that counts into it.
    std::atomic<int> told = 0;
    auto watch = (*source)->watch([&told] { ++told; });
    ASSERT_NE(watch, nullptr) << "Xvfb has XInput 2";
    // Returns at the first call counted since the last reset, and does not reset the count itself.
    const auto toldWithin = [&told](std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (told.load() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        return told.load() > 0;
    };
    auto events = *makeXTestInputEvents({}, makeSerialQueue("input.x11"), SystemClock::shared());
    events->movePointer(100, 100);
    EXPECT_TRUE(toldWithin(5s)) << "a motion";

    // Lets late events of the motion arrive before the count is cleared, or they would pass for
    // events of a still screen.
    std::this_thread::sleep_for(100ms);
    told = 0;
    EXPECT_FALSE(toldWithin(300ms)) << "nothing moved";

    Display* display = XOpenDisplay(nullptr);
    const Cursor hand = XCreateFontCursor(display, XC_hand2);
    XDefineCursor(display, DefaultRootWindow(display), hand);
    XSync(display, False);
    EXPECT_TRUE(toldWithin(5s)) << "a new picture";

    // The watch goes first: a call between clearing and removing would otherwise be counted.
    watch.reset();
    told = 0;
    events->movePointer(200, 200);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(told.load(), 0) << "a watch that is gone tells nothing";
    XUndefineCursor(display, DefaultRootWindow(display));
    XFreeCursor(display, hand);
    XCloseDisplay(display);
}

TEST(XFixesCursor, ThePictureDecodesToTheServersCursorImage)
{
    Display* display = XOpenDisplay(nullptr);
    const Cursor hand = XCreateFontCursor(display, XC_hand2);
    XDefineCursor(display, DefaultRootWindow(display), hand);
    XSync(display, False);
    auto source = makeXFixesCursorSource();
    ASSERT_TRUE(source);
    const auto image = (*source)->cursorImage();
    ASSERT_TRUE(image);

    xcb_screen_t* screen = nullptr;
    auto connection = x11::connectTo(nullptr, &screen);
    // XFixes expects each client to announce its version before its other requests, and this
    // connection is separate from the source's.
    x11::waitReply(xcb_xfixes_query_version_reply, connection.get(), xcb_xfixes_query_version(connection.get(), 4, 0));
    auto reply = x11::waitReply(xcb_xfixes_get_cursor_image_reply, connection.get(),
                                xcb_xfixes_get_cursor_image(connection.get()));
    ASSERT_TRUE(reply);
    EXPECT_EQ(image->width, reply->width);
    EXPECT_EQ(image->height, reply->height);
    EXPECT_EQ(image->hotX, reply->xhot);
    EXPECT_EQ(image->hotY, reply->yhot);

    int width = 0;
    int height = 0;
    const auto rgba = decodePng(image->png, width, height);
    ASSERT_EQ(width, reply->width);
    ASSERT_EQ(height, reply->height);
    // Points into the reply, which therefore has to live until the loop ends.
    const std::uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
    for (int i = 0; i < width * height; ++i) {
        const std::uint32_t alpha = argb[i] >> 24;
        ASSERT_EQ(rgba[i * 4 + 3], alpha) << i;
        // Premultiplied on the server, straight in the PNG: equal after multiplying back.
        const std::uint32_t red = (argb[i] >> 16) & 0xff;
        // With alpha 128 and a server red of 64, the PNG holds about 128, and 128 * 128 / 255 =
        // 64.25. The tolerance of 1 absorbs the rounding to 8 bits. At alpha 0 the product is 0
        // whatever red the PNG holds.
        ASSERT_NEAR(rgba[i * 4] * alpha / 255.0, red, 1.0) << i;
    }
    EXPECT_LE(image->png.size(), CursorOverlay::largestImage);
    XUndefineCursor(display, DefaultRootWindow(display));
    XFreeCursor(display, hand);
    XCloseDisplay(display);
}

} // namespace
} // namespace tarn
