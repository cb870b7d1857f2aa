#include "platform/linux/x11/x11_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>

#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include "capture_test_support.h"
#include "platform/linux/frames/frame_conversion.h"
#include "platform/linux/x11/shm_image.h"
#include "platform/linux/x11/xcb_handles.h"
#include "runtime/serial_queue.h"
#include "support/waitable.h"
#include "support/xvfb.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using test::FrameLog;

// The quadrants and many of the rectangles below are written out for a screen of 640 × 480 and
// have to change along with it.
constexpr int screenWidth = 640;
constexpr int screenHeight = 480;

// The top left corner and the colour of a quarter of the screen; paintQuadrants supplies the size,
// 320 × 240.
struct Quadrant {
    int x, y;
    std::uint32_t rgb;
};
constexpr Quadrant quadrants[] = {
    {0, 0, 0xff0000}, {320, 0, 0x00ff00}, {0, 240, 0x0000ff}, {320, 240, 0xc0c0c0}};

// The binary's X server, shared by every test that leaves it running.
const auto* const xvfb = ::testing::AddGlobalTestEnvironment(
    new test::XvfbEnvironment(std::to_string(screenWidth) + "x" + std::to_string(screenHeight) + "x24"));

// Holds the connections, logs and streams of one test. A derived fixture can choose another server
// by overriding SetUp and calling connect with its display.
class X11CaptureTest : public ::testing::Test {
protected:
    void SetUp() override { connect(test::XvfbEnvironment::display()); }

    void connect(const std::string& display)
    {
        painter = std::make_unique<test::Painter>(display);
        ASSERT_TRUE(painter->connected());
        auto made = makeX11CaptureService(display.c_str());
        // A failed assertion leaves only this function, but one raised during SetUp also keeps the
        // test body from running.
        ASSERT_TRUE(made) << made.error();
        service = *made;
        mainDisplay = service->mainDisplayID();
    }

    void TearDown() override
    {
        // The handlers point into `logs`, so delivery must have ended before the members are
        // destroyed. Streams that a test has already stopped are stopped again here, which still
        // calls back.
        for (auto& stream : streams) {
            stopAndWait(*stream);
        }
    }

    // A log that outlives the test's streams: they are stopped before it goes.
    FrameLog& newLog() { return logs.emplace_back(); }

    std::shared_ptr<CaptureStream> start(CaptureConfiguration configuration, FrameLog& log)
    {
        // Display ID 0 stands for the main display, so most tests can leave it out of their
        // configuration.
        configuration.displayID = configuration.displayID != 0 ? configuration.displayID : mainDisplay;
        auto stream = service->startCapture(configuration, queue, log.handlers());
        EXPECT_TRUE(stream) << (stream ? "" : stream.error().message());
        if (!stream) {
            return nullptr;
        }
        // Kept for TearDown even when the test ignores the returned pointer.
        streams.push_back(*stream);
        return *stream;
    }

    static bool stopAndWait(CaptureStream& stream)
    {
        // Shared with the callback, so that a callback arriving after the wait has given up still
        // finds an object to set.
        auto done = std::make_shared<test::Waitable<bool>>();
        stream.stopCapture([done] { done->set(true); });
        return done->wait().has_value();
    }

    // Waits until the queue has run everything posted on it so far.
    bool drainQueue()
    {
        auto done = std::make_shared<test::Waitable<bool>>();
        // The queue is serial: this runs only after the work queued ahead of it.
        queue->async([done] { done->set(true); });
        return done->wait().has_value();
    }

    void paintQuadrants()
    {
        // Each fill is a drawing of its own, so a stream already running could deliver a
        // half-painted screen; the tests paint before they start one.
        for (const auto& q : quadrants) {
            painter->fill(q.x, q.y, 320, 240, q.rgb);
        }
    }

    std::unique_ptr<test::Painter> painter;
    std::shared_ptr<CaptureService> service;
    std::uint32_t mainDisplay = 0;
    std::shared_ptr<Queue> queue = makeSerialQueue("capture-test");
    // A deque, because adding a log must not move the earlier ones: running streams hold their
    // addresses, and a log with its mutex cannot be moved anyway.
    std::deque<FrameLog> logs;
    // Declared after `logs` and therefore destroyed before them.
    std::vector<std::shared_ptr<CaptureStream>> streams;
};

// Scaling in fixed point may move saturated chroma by a level or three.
void expectColour(const VideoFrame& frame, int x, int y, std::uint32_t rgb)
{
    // BGRA has no colour conversion to round, and the tests sample inside flat areas, so the match
    // must be exact even in a scaled frame.
    if (frame.format() == PixelFormat::bgra) {
        EXPECT_EQ(test::bgraAt(frame, x, y), 0xff000000u | rgb) << "at " << x << "," << y;
        return;
    }
    const auto want = test::expectedYuv(rgb);
    const auto got = test::yuvAt(frame, x, y);
    EXPECT_NEAR(got.y, want.y, 2) << "Y at " << x << "," << y;
    EXPECT_NEAR(got.u, want.u, 3) << "U at " << x << "," << y;
    EXPECT_NEAR(got.v, want.v, 3) << "V at " << x << "," << y;
}

TEST_F(X11CaptureTest, ListsTheWholeScreenAsTheMainDisplay)
{
    auto displays = service->shareableDisplays();
    ASSERT_TRUE(displays);
    ASSERT_EQ(displays->size(), 1u);
    EXPECT_EQ(displays->front(), (CaptureDisplay{mainDisplay, screenWidth, screenHeight}));
    EXPECT_NE(mainDisplay, 0u);
    EXPECT_EQ(service->currentModePixelSize(mainDisplay), (PixelSize{screenWidth, screenHeight}));
    // The screen is the only display here, so any other ID is unknown.
    EXPECT_EQ(service->currentModePixelSize(mainDisplay + 1), std::nullopt);
}

TEST_F(X11CaptureTest, RefusesUnknownDisplaysAndBadSizes)
{
    FrameLog& log = newLog();
    // The first case has a valid size and the others a valid display, so each error can have only
    // one cause.
    const struct {
        std::uint32_t display;
        int width, height;
        std::errc error;
    } cases[] = {{mainDisplay + 1, 640, 480, std::errc::no_such_device},
                 {mainDisplay, 641, 480, std::errc::invalid_argument},
                 {mainDisplay, 0, 480, std::errc::invalid_argument}};
    for (const auto& c : cases) {
        auto stream = service->startCapture({.displayID = c.display, .width = c.width, .height = c.height}, queue,
                                            log.handlers());
        // Has to end the test on a stream that did start: there would be no error to read on the
        // next line.
        ASSERT_FALSE(stream);
        EXPECT_EQ(stream.error(), std::make_error_code(c.error));
    }
}

TEST_F(X11CaptureTest, FirstFrameShowsTheScreenAtTheConfiguredSizeAndFormat)
{
    paintQuadrants();
    // Full size, three quarters and half for NV12; full size and half for BGRA.
    const struct {
        PixelFormat format;
        int width, height;
    } cases[] = {{PixelFormat::nv12, 640, 480}, {PixelFormat::nv12, 480, 360}, {PixelFormat::nv12, 320, 240},
                 {PixelFormat::bgra, 640, 480}, {PixelFormat::bgra, 320, 240}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.format == PixelFormat::bgra ? "BGRA " : "NV12 ") << c.width << "x" << c.height);
        FrameLog& log = newLog();
        auto stream = start({.width = c.width, .height = c.height, .pixelFormat = c.format}, log);
        ASSERT_TRUE(log.waitForFrames(1));
        auto frame = log.frame(0);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->format(), c.format);
        EXPECT_EQ(frame->width(), c.width);
        EXPECT_EQ(frame->height(), c.height);
        // For example, the grey quadrant's middle is 480,360 on the screen and 360,270 in a frame
        // of 480 × 360.
        for (const auto& q : quadrants) {
            // The middle of each quadrant, in the frame's scale.
            expectColour(*frame, (q.x + 160) * c.width / screenWidth, (q.y + 120) * c.height / screenHeight, q.rgb);
        }
        // Ends this stream before the next case starts its own, so that only one runs at a time.
        EXPECT_TRUE(stopAndWait(*stream));
    }
}

TEST_F(X11CaptureTest, StaticScreenDeliversNothingUntilSomethingIsDrawn)
{
    paintQuadrants();
    FrameLog& log = newLog();
    // Unpaced, a capture that grabbed with nothing changed would do so as soon as it woke.
    start({.width = screenWidth, .height = screenHeight, .minimumFrameInterval = 0ns}, log);
    ASSERT_TRUE(log.waitForFrames(1));
    // Each round wakes the capture with a returned frame, then draws: the next frame must be the
    // drawing's. A grab on waking races the drawing, so it is given several chances to show.
    constexpr std::uint32_t colours[] = {0xffff00, 0x00ffff, 0xff00ff, 0xffffff};
    for (std::size_t round = 0; round < std::size(colours); ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        // Returns the frame of the round before, which is what wakes the capture while the screen
        // is still unchanged.
        log.releaseFrames();
        // Squares at x = 100, 220, 340 and 460, each 40 wide, so no round paints over another's.
        const int x = 100 + 120 * static_cast<int>(round);
        painter->fill(x, 100, 40, 40, colours[round]);
        // Frame 0 came before the loop: round 0 waits for two frames and reads index 1.
        ASSERT_TRUE(log.waitForFrames(round + 2));
        const auto drawn = log.frame(round + 1);
        // Null means that a frame with this index had come before the drawing and was let go by
        // releaseFrames.
        ASSERT_TRUE(drawn) << "a frame came with nothing drawn";
        {
            SCOPED_TRACE("a static screen brings no frame");
            expectColour(*drawn, x + 20, 120, colours[round]);
        }
        // A point in the red quadrant below the squares: the rest of the picture must still be
        // there.
        expectColour(*drawn, 200, 200, 0xff0000);
    }
}

TEST_F(X11CaptureTest, HoldsNoMoreThanQueueDepthFramesAlive)
{
    FrameLog& log = newLog();
    start({.width = 320, .height = 240, .queueDepth = 8}, log);
    ASSERT_TRUE(log.waitForFrames(1));
    // Seven drawings in seven shades of grey, from 0x101010 to 0x707070. Waiting for each frame
    // before the next drawing keeps two drawings from sharing one, so eight frames are held at the
    // end.
    for (std::size_t held = 1; held < 8; ++held) {
        painter->fill(0, 0, screenWidth, screenHeight, 0x101010 * held);
        ASSERT_TRUE(log.waitForFrames(held + 1));
    }
    // The witness has its own log and releases its frames after each drawing, so it keeps
    // delivering while the stream under test is out of frames.
    test::Witness witness(*service, queue);
    ASSERT_TRUE(witness.started());
    ASSERT_TRUE(witness.draw(*painter, 0, 0, screenWidth, screenHeight, 0x00ffff));
    EXPECT_EQ(log.count(), 8u) << "all eight frames are held; capture must wait";
    // Drawn once a capture that did not wait would have grabbed the cyan screen: the frame that
    // comes after the release must show it too.
    ASSERT_TRUE(witness.draw(*painter, 0, 0, 40, 40, 0xff00ff));

    log.releaseFrames();
    ASSERT_TRUE(log.waitForFrames(9));
    // Index 8, counted on past the eight released entries.
    const auto ninth = log.frame(8);
    ASSERT_TRUE(ninth) << "the ninth frame came before the others were let go";
    // The frame is half the screen's size: 160,120 is the middle of the cyan screen, and 10,10
    // below is screen position 20,20, inside the magenta square.
    expectColour(*ninth, 160, 120, 0x00ffff);
    SCOPED_TRACE("the ninth frame is grabbed once the others came back, not before");
    expectColour(*ninth, 10, 10, 0xff00ff);
}

TEST_F(X11CaptureTest, StopCaptureEndsDeliveryThenCallsDone)
{
    FrameLog& log = newLog();
    auto stream = start({.width = screenWidth, .height = screenHeight}, log);
    ASSERT_TRUE(log.waitForFrames(1));
    ASSERT_TRUE(stopAndWait(*stream));
    // Counted only after the stop has finished, as more frames may have come between the first one
    // and the stop.
    const auto delivered = log.count();
    test::Witness witness(*service, queue);
    ASSERT_TRUE(witness.started());
    ASSERT_TRUE(witness.draw(*painter, 0, 0, 100, 100, 0xffffff));
    EXPECT_EQ(log.count(), delivered) << "a stopped stream delivers nothing more";
    EXPECT_TRUE(stopAndWait(*stream)) << "a second stop still calls back";
    // onStop is for streams that end by themselves; a stop that was asked for is answered through
    // its own callback alone.
    EXPECT_TRUE(log.stops().empty());
}

// An X server of the test's own, for the test that takes it away.
class X11CaptureLosingTheServerTest : public X11CaptureTest {
protected:
    void SetUp() override
    {
        // The server starts with the fixture's construction, and an empty display name is the sign
        // that it failed.
        ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
        connect(server.display());
    }

    test::Xvfb server{std::to_string(screenWidth) + "x" + std::to_string(screenHeight) + "x24"};
};

TEST_F(X11CaptureLosingTheServerTest, ReportsALostConnectionOnce)
{
    FrameLog& log = newLog();
    start({.width = screenWidth, .height = screenHeight}, log);
    ASSERT_TRUE(log.waitForFrames(1));
    // Closes the painter's connection while the server still runs, so that only the capture is
    // left to lose its own.
    painter.reset();
    server.stop();
    ASSERT_TRUE(log.waitForStop());
    // The stream posts its report as it leaves its loop; a second one would be posted right
    // behind it, ahead of anything queued now.
    ASSERT_TRUE(drainQueue());
    EXPECT_EQ(log.stops(), std::vector<std::string>{"the X display connection was lost"});
}

// The cursor's image, row by row from the top, with the hot spot: the pixel of the image that lies
// at the pointer's position.
struct CursorPicture {
    int width = 0, height = 0, xhot = 0, yhot = 0;
    std::vector<std::uint32_t> argb;
};

CursorPicture currentCursor(xcb_connection_t* connection)
{
    // XFixes requires a client to announce its version before it makes other requests; the answer
    // itself is not needed.
    std::free(xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 5, 0), nullptr));
    auto* reply = xcb_xfixes_get_cursor_image_reply(connection, xcb_xfixes_get_cursor_image(connection), nullptr);
    CursorPicture cursor;
    // Without a reply the picture stays empty with width 0, which the caller checks for.
    if (reply != nullptr) {
        const auto* pixels = xcb_xfixes_get_cursor_image_cursor_image(reply);
        // The pixels lie inside the reply, so they are copied before it is freed.
        cursor = {reply->width, reply->height, reply->xhot, reply->yhot,
                  std::vector<std::uint32_t>(pixels, pixels + reply->width * reply->height)};
        std::free(reply);
    }
    return cursor;
}

// Compares the opaque and the clear pixels of the cursor's box at `pointer` with what was expected.
void expectCursor(const VideoFrame& frame, const CursorPicture& cursor, int px, int py, bool shown, std::uint32_t background)
{
    int opaque = 0;
    for (int y = 0; y < cursor.height; ++y) {
        for (int x = 0; x < cursor.width; ++x) {
            const std::uint32_t argb = cursor.argb[static_cast<std::size_t>(y) * cursor.width + x];
            // With the pointer at x = 100 and a hot spot 7 pixels in, the image's first column
            // lands at 93. The whole box must lie within the frame, since bgraAt checks no bounds.
            const int fx = px - cursor.xhot + x;
            const int fy = py - cursor.yhot + y;
            // Half-transparent pixels of a shown cursor are blended with the background and match
            // neither colour, so they are passed over. With `shown` false, each pixel of the box
            // must be background.
            if ((argb >> 24) == 0xff && shown) {
                ++opaque;
                EXPECT_EQ(test::bgraAt(frame, fx, fy), argb) << "cursor pixel " << x << "," << y;
            } else if ((argb >> 24) == 0 || !shown) {
                EXPECT_EQ(test::bgraAt(frame, fx, fy), 0xff000000u | background) << "background at " << x << "," << y;
            }
        }
    }
    // A cursor with no opaque pixel would otherwise pass without having been seen.
    EXPECT_TRUE(!shown || opaque > 0);
}

TEST_F(X11CaptureTest, DrawsTheCursorAtThePointerOnlyWhenAsked)
{
    const std::uint32_t background = 0x406080;
    painter->fill(0, 0, screenWidth, screenHeight, background);
    painter->warpPointer(100, 100);
    // Taken once and compared at both places: the pointer stays over the bare root window, where
    // the cursor keeps its shape.
    const CursorPicture cursor = currentCursor(painter->get());
    ASSERT_GT(cursor.width, 0) << "the server shows no cursor";
    // Both at once: the stream that draws the cursor shows when the motion has been seen.
    FrameLog& withCursor = newLog();
    FrameLog& withoutCursor = newLog();
    // Full size and BGRA, so that cursor pixels can be compared one to one and exactly.
    auto shownStream = start({.width = screenWidth, .height = screenHeight, .pixelFormat = PixelFormat::bgra, .showsCursor = true}, withCursor);
    auto leftOutStream = start({.width = screenWidth, .height = screenHeight, .pixelFormat = PixelFormat::bgra}, withoutCursor);
    ASSERT_TRUE(withCursor.waitForFrames(1));
    ASSERT_TRUE(withoutCursor.waitForFrames(1));
    {
        SCOPED_TRACE("cursor shown");
        expectCursor(*withCursor.frame(0), cursor, 100, 100, true, background);
    }
    {
        SCOPED_TRACE("cursor left out");
        expectCursor(*withoutCursor.frame(0), cursor, 100, 100, false, background);
    }

    // Moving the pointer changes the picture only when the cursor is in it.
    painter->warpPointer(300, 200);
    ASSERT_TRUE(withCursor.waitForFrames(2));
    // The motion may bring more than one frame, so the newest is examined; nothing has been
    // released, so it is still held.
    const auto latest = withCursor.frame(withCursor.count() - 1);
    expectCursor(*latest, cursor, 300, 200, true, background);
    // The old place must show the background again, with no trace of the cursor left behind.
    expectCursor(*latest, cursor, 100, 100, false, background);
    EXPECT_EQ(withoutCursor.count(), 1u) << "moving the pointer brings no frame when the cursor is left out";
    // A drawing after the motion: a frame of the motion would have come ahead of it.
    painter->fill(560, 400, 40, 40, 0xffffff);
    ASSERT_TRUE(withoutCursor.waitForFrames(2));
    const auto drawn = withoutCursor.frame(1);
    {
        SCOPED_TRACE("the next frame without the cursor must be the drawing's");
        // The middle of the white square, which reaches from 560,400 to 600,440 and lies clear of
        // the pointer.
        EXPECT_EQ(test::bgraAt(*drawn, 580, 420), 0xffffffffu);
        expectCursor(*drawn, cursor, 300, 200, false, background);
    }
    EXPECT_TRUE(stopAndWait(*shownStream));
    EXPECT_TRUE(stopAndWait(*leftOutStream));
}

// The screen as converting a grab of all of it gives, the cursor drawn in at (px, py) when given.
VideoFrame wholeConversion(PixelFormat format, const CursorPicture* cursor, int px, int py)
{
    xcb_screen_t* screen = nullptr;
    auto connection = x11::connectTo(test::XvfbEnvironment::display().c_str(), &screen);
    VideoFrame frame(format, screenWidth, screenHeight);
    if (!connection) {
        ADD_FAILURE() << "no connection for the reference grab";
        return frame;
    }
    std::free(xcb_shm_query_version_reply(connection.get(), xcb_shm_query_version(connection.get()), nullptr));
    auto image = x11::ShmImage::make(connection.get(), std::size_t{screenWidth} * screenHeight * 4);
    if (!image || !image->grab(screen->root, 0, 0, screenWidth, screenHeight)) {
        ADD_FAILURE() << "the reference grab failed";
        return frame;
    }
    if (cursor != nullptr) {
        const frames::CursorImage drawn{cursor->width, cursor->height, cursor->xhot, cursor->yhot, cursor->argb};
        frames::compositeCursor(image->data(), screenWidth * 4, screenWidth, screenHeight, drawn, px - cursor->xhot,
                                py - cursor->yhot);
    }
    frames::ConversionScratch scratch;
    frames::convertBgrx({image->data(), screenWidth * 4, screenWidth, screenHeight}, frame, scratch);
    return frame;
}

bool samePicture(const VideoFrame& a, const VideoFrame& b)
{
    for (int plane = 0; plane < a.planeCount(); ++plane) {
        if (a.plane(plane).size() != b.plane(plane).size() ||
            std::memcmp(a.plane(plane).data(), b.plane(plane).data(), a.plane(plane).size()) != 0) {
            return false;
        }
    }
    return true;
}

// The capture grabs and converts only what changed, into a kept picture that pooled frames copy
// what they lack from. Whatever the areas, their alignment and the picture each pooled frame still
// held, every picture must be exactly what converting the whole screen gives.
TEST_F(X11CaptureTest, ChangedAreasGiveThePictureOfAWholeConversion)
{
    // Stripes three pixels wide: a chroma sample of the wrong 2 × 2 block, or a row or column
    // off by one, changes the picture.
    for (int x = 0; x < screenWidth; x += 3) {
        painter->fill(x, 0, 3, screenHeight, 0x20f0c0u ^ static_cast<std::uint32_t>(x * 0x0a0713));
    }
    struct Area {
        int x, y, width, height;
    };
    const struct {
        Area first, second;
        int px, py; // where the pointer goes
    } rounds[] = {
        {{1, 1, 3, 3}, {101, 57, 77, 31}, 3, 3},          // odd corners
        {{639, 479, 1, 1}, {0, 240, 640, 1}, 639, 479},   // the last pixel, one whole row
        {{0, 0, 600, 400}, {5, 5, 2, 2}, 300, 200},       // most of the screen: taken whole
        {{333, 111, 13, 7}, {334, 112, 1, 1}, 340, 115},  // small again, one area inside the other
        {{17, 400, 250, 61}, {300, 3, 9, 200}, 20, 20},   // the cursor leaves where it was
        {{500, 300, 31, 31}, {520, 320, 31, 31}, 510, 310}, // overlapping
    };
    const struct {
        PixelFormat format;
        bool showsCursor;
    } cases[] = {{PixelFormat::nv12, false}, {PixelFormat::bgra, false}, {PixelFormat::nv12, true}};
    std::uint32_t colour = 0x102030;
    const xcb_gcontext_t gc = xcb_generate_id(painter->get());
    xcb_create_gc(painter->get(), gc, painter->root(), 0, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.format == PixelFormat::bgra ? "BGRA" : "NV12")
                                        << (c.showsCursor ? " with the cursor" : ""));
        painter->warpPointer(320, 240);
        const CursorPicture cursor = currentCursor(painter->get());
        FrameLog& log = newLog();
        // A small pool, so that frames come back still holding pictures of different ages.
        auto stream = start({.width = screenWidth, .height = screenHeight, .pixelFormat = c.format,
                             .minimumFrameInterval = 0ns, .queueDepth = 3, .showsCursor = c.showsCursor},
                            log);
        ASSERT_TRUE(log.waitForFrames(1));
        for (std::size_t r = 0; r < std::size(rounds); ++r) {
            SCOPED_TRACE(testing::Message() << "round " << r);
            const auto& round = rounds[r];
            const std::size_t from = log.count();
            log.releaseFrames();
            // Both areas in one go, so that one damage report usually holds both.
            for (const Area& area : {round.first, round.second}) {
                colour = colour * 0x9e3779b1u + 0x7f4a7c15u;
                const std::uint32_t foreground = colour & 0xffffff;
                xcb_change_gc(painter->get(), gc, XCB_GC_FOREGROUND, &foreground);
                const xcb_rectangle_t rectangle{static_cast<std::int16_t>(area.x), static_cast<std::int16_t>(area.y),
                                                static_cast<std::uint16_t>(area.width),
                                                static_cast<std::uint16_t>(area.height)};
                xcb_poly_fill_rectangle(painter->get(), painter->root(), gc, 1, &rectangle);
            }
            painter->sync();
            if (c.showsCursor) {
                painter->warpPointer(round.px, round.py);
            }
            const VideoFrame expected = wholeConversion(c.format, c.showsCursor ? &cursor : nullptr,
                                                        c.showsCursor ? round.px : 0, c.showsCursor ? round.py : 0);
            EXPECT_TRUE(log.waitForFrame(from, [&](const VideoFrame& frame) { return samePicture(frame, expected); },
                                         5s));
        }
        EXPECT_TRUE(stopAndWait(*stream));
    }
    xcb_free_gc(painter->get(), gc);
}

} // namespace
} // namespace tarn
