#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <tl/expected.hpp>
#include <xcb/xcb.h>
#include <xcb/damage.h>
#include <xcb/xfixes.h>

#include "platform/capture_service.h"
#include "platform/linux/frames/frame_conversion.h"
#include "platform/linux/frames/frame_pool.h"
#include "platform/linux/frames/kept_picture.h"
#include "platform/linux/x11/shm_image.h"
#include "platform/linux/x11/x11_monitors.h"
#include "platform/linux/x11/xcb_handles.h"

namespace tarn::x11 {

// What the worker hands on. Both run on the capture thread and must only post.
struct WorkerOutput {
    std::function<void(std::shared_ptr<VideoFrame>, std::chrono::nanoseconds presentationTime)> frame;
    std::function<void(std::string description)> stopped;
};

// One capture stream's X side, run on the capture thread: its own connection, a damage object
// on the root window, the SHM segment, the cursor, and the pacing of grabs. It sleeps in poll()
// on the connection and `wakeFd` until damage, a cursor change, a returned frame or the next
// allowed grab time, so a static screen costs nothing. When frames have the monitor's own size,
// only the damaged areas are grabbed and converted, into a kept picture that each frame copies
// what it lacks from; damage over most of the monitor takes the whole picture. Everything is
// released by the destructor.
class CaptureWorker {
public:
    // Sets everything up on the calling thread, or fails.
    static tl::expected<std::unique_ptr<CaptureWorker>, std::error_code>
    make(const char* displayName, const CaptureConfiguration& configuration);
    ~CaptureWorker();
    CaptureWorker(const CaptureWorker&) = delete;
    CaptureWorker& operator=(const CaptureWorker&) = delete;

    // Runs until `shouldStop` is true after a wake-up, or the stream ends by itself (reported
    // through output.stopped). `wakeFd` is readable when there is something to look at.
    void run(int wakeFd, const std::function<bool()>& shouldStop, const WorkerOutput& output);

    std::shared_ptr<frames::FramePool> framePool() const { return pool; }

    CaptureWorker(XcbConnection connection, xcb_screen_t* screen, const CaptureConfiguration& configuration);

private:
    struct Pointer {
        int x = 0;
        int y = 0;
        bool operator==(const Pointer&) const = default;
    };

    bool setUp(const Monitor& monitor);
    bool resizeShm(const Monitor& monitor);
    // Handles every queued event; reads the socket first when `readSocket`. False when the stream ended.
    bool handleEvents(bool readSocket, bool& handledAny);
    bool handleEvent(const xcb_generic_event_t& event);
    bool monitorsChanged();
    bool takeDamage();
    void pollPointer(std::chrono::nanoseconds now);
    void refreshCursor();
    bool cursorTouchesMonitor(const Pointer& at) const;
    // Where the cursor is drawn into a frame now, in the monitor's pixels.
    frames::PixelRect cursorArea() const;
    bool grabAndDeliver();
    // Fills `frame` from a grab of the whole monitor: directly, or through the kept picture.
    bool convertWhole(VideoFrame& frame, bool throughKept);
    // Grabs and converts only the changed areas into the kept picture, and brings `frame` up to date.
    bool convertChangedAreas(VideoFrame& frame);
    // Whether frames can be made from parts of the monitor: unscaled, and all of it on the root window.
    bool convertsParts() const;
    std::uint8_t* grabbedPixels();
    void end(std::string description);

    XcbConnection connection;
    xcb_screen_t* screen;
    const CaptureConfiguration configuration;
    const WorkerOutput* output = nullptr;
    Monitor monitor;
    int rootWidth = 0;
    int rootHeight = 0;
    std::uint8_t damageEvent = 0;
    std::uint8_t fixesEvent = 0;
    std::uint8_t randrEvent = 0;
    bool hasRandr = false;
    xcb_damage_damage_t damage = 0;
    xcb_xfixes_region_t region = 0;
    std::unique_ptr<ShmImage> shm;
    std::vector<std::uint8_t> clipped; // the monitor's picture when it reaches beyond the root window
    std::shared_ptr<frames::FramePool> pool;
    frames::ConversionScratch scratch;
    frames::ChangedAreas changed{0, 0};          // of the monitor, since the last frame
    std::optional<frames::KeptPicture> kept;     // made once parts are converted
    frames::PixelRect drawnCursor;               // where the newest frame has the cursor
    std::optional<std::chrono::nanoseconds> lastWhole; // the last conversion of the whole monitor

    bool damageSignalled = false; // the server reported damage we have not subtracted yet
    bool grabPending = true;      // the monitor's picture changed since the last frame
    std::optional<std::chrono::nanoseconds> lastGrab;
    frames::CursorImage cursor;
    Pointer pointer;
    std::chrono::nanoseconds nextPointerPoll{0};
    std::chrono::nanoseconds pointerMovedAt{0};
    bool ended = false;
};

} // namespace tarn::x11
