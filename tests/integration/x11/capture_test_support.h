#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "platform/capture_service.h"
#include "platform/video_frame.h"

namespace tarn::test {

// A client of the test's X server that draws on the root window and moves the pointer.
class Painter {
public:
    explicit Painter(const std::string& display);
    ~Painter();
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    bool connected() const { return connection != nullptr; }
    // Fills a rectangle with 0xRRGGBB and waits until the server has done it.
    void fill(int x, int y, int width, int height, std::uint32_t rgb);
    void warpPointer(int x, int y);
    void sync();
    xcb_connection_t* get() const { return connection; }
    xcb_window_t root() const { return rootWindow; }

private:
    xcb_connection_t* connection = nullptr;
    xcb_window_t rootWindow = 0;
    xcb_gcontext_t gc = 0;
};

// Collects the frames a stream delivers (and holds them, like a busy encoder would).
class FrameLog {
public:
    CaptureHandlers handlers();

    // Waits until at least `count` frames came; false when `limit` passed first.
    bool waitForFrames(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits until a frame from index `from` on, still held, satisfies `shows` (called under the
    // log's lock); false when `limit` passed first.
    bool waitForFrame(std::size_t from, const std::function<bool(const VideoFrame&)>& shows,
                      std::chrono::milliseconds limit = std::chrono::seconds(10));
    bool waitForStop(std::chrono::milliseconds limit = std::chrono::seconds(10));
    std::size_t count();
    std::shared_ptr<const VideoFrame> frame(std::size_t index);
    std::vector<std::string> stops();
    // Lets go of every frame held so far (they go back to the stream's pool).
    void releaseFrames();

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<const VideoFrame>> frames;
    std::size_t received = 0;
    std::vector<std::string> stopReports;
};

// A stream of the main display (which starts at the screen's origin), in BGRA at its full size,
// for tests that check that another stream of the same server did not react to a drawing. Both
// hear of a drawing through the same damage event at the same moment and do the same work for
// it, so once the witness has delivered the drawing, the stream under test has had as long to
// grab a frame of it: looking then replaces watching for a while. Frames arrive on `queue`.
class Witness {
public:
    Witness(CaptureService& service, std::shared_ptr<Queue> queue);
    // Stops the stream and waits until it is done.
    ~Witness();
    Witness(const Witness&) = delete;
    Witness& operator=(const Witness&) = delete;

    // True once the stream runs and delivered its first frame.
    bool started() const { return running; }
    // Fills the rectangle with 0xRRGGBB and waits until a frame shows it; false when none did.
    bool draw(Painter& painter, int x, int y, int width, int height, std::uint32_t rgb);

private:
    FrameLog log;
    std::shared_ptr<CaptureStream> stream;
    bool running = false;
};

struct Yuv {
    int y, u, v;
};
// BT.601 limited range, as the converter computes it.
Yuv expectedYuv(std::uint32_t rgb);
Yuv yuvAt(const VideoFrame& frame, int x, int y);
// 0xAARRGGBB of a BGRA frame's pixel.
std::uint32_t bgraAt(const VideoFrame& frame, int x, int y);

} // namespace tarn::test
