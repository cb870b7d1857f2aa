#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <tl/expected.hpp>

#include "platform/video_frame.h"
#include "runtime/queue.h"
#include "platform/media_pipeline.h"

namespace tarn {

// One display that can be captured, as the capture service lists it.
struct CaptureDisplay {
    std::uint32_t displayID = 0;
    int width = 0; // pixels
    int height = 0;

    bool operator==(const CaptureDisplay&) const = default;
};

struct PixelSize {
    int width = 0;
    int height = 0;

    bool operator==(const PixelSize&) const = default;
};

// How one capture stream runs.
struct CaptureConfiguration {
    std::uint32_t displayID = 0;
    // The size of the delivered frames (even, positive); the display's picture is scaled to it.
    int width = 0;
    int height = 0;
    PixelFormat pixelFormat = PixelFormat::nv12;
    // Frames come at most this often.
    std::chrono::nanoseconds minimumFrameInterval = std::chrono::nanoseconds(std::chrono::seconds(1)) / 120;
    // At most this many delivered frames may be alive at once; capture skips while they are.
    int queueDepth = 8;
    // Whether the mouse pointer is drawn into the frames.
    bool showsCursor = false;
};

// What a running stream reports. Both run on the queue given to startCapture.
struct CaptureHandlers {
    // A frame with new content (a VideoFrame of the configured size and format) and its
    // presentation time on the monotonic clock. A static screen delivers nothing.
    std::function<void(std::shared_ptr<const PixelBuffer> frame, std::chrono::nanoseconds presentationTime)> onFrame;
    // The stream stopped by itself: the display went away or the connection to the display
    // server broke. `description` says why. Not called after stopCapture.
    std::function<void(std::string description)> onStop;
};

// A running capture stream.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;

    // Stops delivering frames. `done` runs (on any thread) once no frame or stop report will come
    // any more; pass nothing to not wait. Calling it again does nothing more.
    virtual void stopCapture(std::function<void()> done) = 0;
};

// The screen-capture service: lists the displays and captures one of them.
// Any thread; the calls block for at most a round trip to the display server.
class CaptureService {
public:
    virtual ~CaptureService() = default;

    // Every display that can be captured now, in the display server's order.
    virtual tl::expected<std::vector<CaptureDisplay>, std::error_code> shareableDisplays() = 0;

    // The main display's identifier (0 when there is none).
    virtual std::uint32_t mainDisplayID() = 0;

    // The pixel size of a display's current mode; nothing when it has none.
    virtual std::optional<PixelSize> currentModePixelSize(std::uint32_t displayID) = 0;

    // Starts capturing; frames and the stop report arrive on `queue` through `handlers`. Fails
    // when the display is unknown or capture cannot start.
    virtual tl::expected<std::shared_ptr<CaptureStream>, std::error_code>
    startCapture(const CaptureConfiguration& configuration, std::shared_ptr<Queue> queue, CaptureHandlers handlers) = 0;
};

} // namespace tarn
