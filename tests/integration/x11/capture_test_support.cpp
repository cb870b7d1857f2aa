/*
 * Draws on an X server, records what capture streams deliver, and turns colours and pixels into
 * values a test can compare. A Painter changes the screen; the resulting frames reach a FrameLog
 * through the handlers it gave to a stream, and the test thread sleeps on the log's condition
 * variable until the frame it wants is there. Witness joins the two: it draws and then looks for
 * that drawing in its own stream. The handlers keep the log's address, so a log must outlive the
 * stream it serves; Witness stops its stream in the destructor body, before its log is destroyed.
 */
#include "capture_test_support.h"

#include <cstdlib>

#include "support/waitable.h"

namespace tarn::test {

Painter::Painter(const std::string& display)
{
    connection = xcb_connect(display.c_str(), nullptr);
    // xcb_connect returns an object even when it fails, and that object must be disconnected too.
    // The null left behind makes connected() false and the destructor do nothing.
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        connection = nullptr;
        return;
    }
    // The root of the server's first screen, whatever screen number the display name carries.
    rootWindow = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    gc = xcb_generate_id(connection);
    xcb_create_gc(connection, gc, rootWindow, 0, nullptr);
}

Painter::~Painter()
{
    if (connection != nullptr) {
        xcb_free_gc(connection, gc);
        xcb_disconnect(connection);
    }
}

void Painter::fill(int x, int y, int width, int height, std::uint32_t rgb)
{
    xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &rgb);
    const xcb_rectangle_t rect{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                               static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
    xcb_poly_fill_rectangle(connection, rootWindow, gc, 1, &rect);
    sync();
}

void Painter::warpPointer(int x, int y)
{
    // With no source window the move is unconditional, and the coordinates count from the root's
    // corner rather than from the pointer's old place.
    xcb_warp_pointer(connection, XCB_NONE, rootWindow, 0, 0, 0, 0, static_cast<std::int16_t>(x),
                     static_cast<std::int16_t>(y));
    sync();
}

void Painter::sync()
{
    // The server answers a connection's requests in order, so this reply proves that everything
    // sent before it has been carried out. The focus itself is of no interest; the reply is only
    // freed.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

CaptureHandlers FrameLog::handlers()
{
    return {
        .onFrame =
            [this](std::shared_ptr<const PixelBuffer> frame, std::chrono::nanoseconds) {
                std::lock_guard lock(mutex);
                // A buffer of another type is stored as null, so that indexes still match the
                // order of arrival; waitForFrame passes over it.
                frames.push_back(std::dynamic_pointer_cast<const VideoFrame>(frame));
                ++received;
                changed.notify_all();
            },
        .onStop =
            [this](std::string description) {
                std::lock_guard lock(mutex);
                stopReports.push_back(std::move(description));
                changed.notify_all();
            },
    };
}

bool FrameLog::waitForFrames(std::size_t count, std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return received >= count; });
}

bool FrameLog::waitForFrame(std::size_t from, const std::function<bool(const VideoFrame&)>& shows,
                            std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] {
        // Each wakeup looks through all frames from `from` again. `shows` must not call the log's
        // own methods: they would lock the same mutex a second time.
        for (std::size_t i = from; i < frames.size(); ++i) {
            if (frames[i] && shows(*frames[i])) {
                return true;
            }
        }
        return false;
    });
}

bool FrameLog::waitForStop(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return !stopReports.empty(); });
}

std::size_t FrameLog::count()
{
    std::lock_guard lock(mutex);
    return received;
}

std::shared_ptr<const VideoFrame> FrameLog::frame(std::size_t index)
{
    std::lock_guard lock(mutex);
    // Null means either that the frame has not come yet or that releaseFrames let it go.
    return index < frames.size() ? frames[index] : nullptr;
}

std::vector<std::string> FrameLog::stops()
{
    std::lock_guard lock(mutex);
    return stopReports;
}

void FrameLog::releaseFrames()
{
    std::lock_guard lock(mutex);
    for (auto& frame : frames) {
        // The emptied entries stay in the list, so indexes go on counting: after eight released
        // frames the next one is index 8.
        frame.reset();
    }
}

Witness::Witness(CaptureService& service, std::shared_ptr<Queue> queue)
{
    const std::uint32_t main = service.mainDisplayID();
    const auto size = service.currentModePixelSize(main);
    // A failure here or below leaves `running` false, which is how the caller learns of it.
    if (!size) {
        return;
    }
    auto started = service.startCapture(
        {.displayID = main, .width = size->width, .height = size->height, .pixelFormat = PixelFormat::bgra},
        std::move(queue), log.handlers());
    if (started) {
        stream = *started;
        running = log.waitForFrames(1);
    }
}

Witness::~Witness()
{
    if (stream) {
        auto done = std::make_shared<Waitable<bool>>();
        stream->stopCapture([done] { done->set(true); });
        done->wait();
    }
}

bool Witness::draw(Painter& painter, int x, int y, int width, int height, std::uint32_t rgb)
{
    // Taken before the drawing, so that an older frame with the same colour at that spot cannot
    // pass for it.
    const std::size_t from = log.count();
    painter.fill(x, y, width, height, rgb);
    const bool seen = log.waitForFrame(from, [&](const VideoFrame& frame) {
        // Only the middle pixel is compared, e.g. 20,20 for a 40 × 40 square at the origin.
        return bgraAt(frame, x + width / 2, y + height / 2) == (0xff000000u | rgb);
    });
    log.releaseFrames(); // so that a long test never runs the witness out of frames
    return seen;
}

Yuv expectedYuv(std::uint32_t rgb)
{
    const int r = static_cast<int>((rgb >> 16) & 0xff);
    const int g = static_cast<int>((rgb >> 8) & 0xff);
    const int b = static_cast<int>(rgb & 0xff);
    // Pure blue, 0x0000ff, gives Y 16 + 6503 / 256 = 41, U 128 + 112 = 240 and V 128 - 17 = 111.
    return {16 + (66 * r + 129 * g + 25 * b + 128) / 256, 128 + (112 * b - 74 * g - 38 * r + 128) / 256,
            128 + (112 * r - 94 * g - 18 * b + 128) / 256};
}

// For NV12 only: plane 1 holds one U, V byte pair for each 2 × 2 block of pixels. Pixel 101,51
// reads its pair from row 25 at byte 100.
Yuv yuvAt(const VideoFrame& frame, int x, int y)
{
    const auto* luma = reinterpret_cast<const std::uint8_t*>(frame.plane(0).data());
    const auto* chroma = reinterpret_cast<const std::uint8_t*>(frame.plane(1).data());
    const std::size_t uv = static_cast<std::size_t>(y / 2) * frame.stride(1) + static_cast<std::size_t>(x / 2) * 2;
    return {luma[static_cast<std::size_t>(y) * frame.stride(0) + x], chroma[uv], chroma[uv + 1]};
}

std::uint32_t bgraAt(const VideoFrame& frame, int x, int y)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(frame.plane(0).data()) +
                    static_cast<std::size_t>(y) * frame.stride(0) + static_cast<std::size_t>(x) * 4;
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

} // namespace tarn::test
