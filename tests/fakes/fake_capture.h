/*
 * In-memory fakes for screen capture, video encoding and virtual displays, which answer from
 * public fields the test sets and record what they were asked. FakeCaptureService starts
 * FakeCaptureStreams and keeps a share of each, so the test can reach a stream and push frames or
 * a stop report through the queue into the session's handlers. FakeVirtualDisplays makes displays
 * whose state lives in a shared FakeDesktopDisplay, and adds each one to the capture service's
 * list unless told not to. Encoders and displays report their destruction to state kept outside
 * them. Nothing here takes a lock.
 */
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/capture_service.h"
#include "platform/video_encoder.h"
#include "platform/virtual_display.h"

namespace tarn::testing {

// A capture stream the test drives: it delivers frames and stop reports on the session's queue.
class FakeCaptureStream final : public CaptureStream {
public:
    FakeCaptureStream(CaptureConfiguration configuration, std::shared_ptr<Queue> queue, CaptureHandlers handlers)
        : configuration(configuration), queue(std::move(queue)), handlers(std::move(handlers))
    {
    }

    // The flag is set at once, on the caller's thread, while `done` runs later as work of the
    // queue. With `answerStops` false, `done` waits in `pendingDone` until the test runs it.
    void stopCapture(std::function<void()> done) override
    {
        ++stopCalls;
        stoppedFlag = true;
        if (done) {
            if (answerStops) {
                queue->async(std::move(done));
            } else {
                pendingDone = std::move(done);
            }
        }
    }

    void deliver(std::shared_ptr<const PixelBuffer> frame, std::chrono::nanoseconds pts = {})
    {
        // The flag is read when the work runs, not when it is queued, so a frame delivered before
        // stopCapture but still waiting is dropped. The work holds a plain `this`: the stream must
        // live until the queue has run it.
        queue->async([this, frame = std::move(frame), pts] {
            if (!stoppedFlag) {
                handlers.onFrame(frame, pts);
            }
        });
    }
    void die(std::string description)
    {
        // Unlike a frame, a stop report is not held back by `stoppedFlag`, so it reaches the
        // session even after stopCapture.
        queue->async([this, description = std::move(description)] { handlers.onStop(description); });
    }

    CaptureConfiguration configuration;
    std::shared_ptr<Queue> queue;
    CaptureHandlers handlers;
    int stopCalls = 0;
    bool stoppedFlag = false;
    bool answerStops = true;
    std::function<void()> pendingDone;
};

class FakeCaptureService final : public CaptureService {
public:
    tl::expected<std::vector<CaptureDisplay>, std::error_code> shareableDisplays() override
    {
        ++listings;
        if (listError) {
            return tl::unexpected(*listError);
        }
        return displays;
    }
    std::uint32_t mainDisplayID() override { return mainID; }
    std::optional<PixelSize> currentModePixelSize(std::uint32_t displayID) override
    {
        auto found = modes.find(displayID);
        // `modes` starts empty, so a display has no known mode until the test adds one for its ID.
        return found == modes.end() ? std::nullopt : std::optional<PixelSize>(found->second);
    }
    tl::expected<std::shared_ptr<CaptureStream>, std::error_code>
    startCapture(const CaptureConfiguration& configuration, std::shared_ptr<Queue> queue, CaptureHandlers handlers) override
    {
        // Recorded before the error check, so failed starts count too: one failure and then one
        // success leave two configurations but one stream.
        configurations.push_back(configuration);
        if (startError) {
            return tl::unexpected(*startError);
        }
        auto stream = std::make_shared<FakeCaptureStream>(configuration, std::move(queue), std::move(handlers));
        streams.push_back(stream);
        return stream;
    }

    // Needs at least one successful startCapture, since back() on an empty vector is undefined.
    FakeCaptureStream& lastStream() { return *streams.back(); }

    std::vector<CaptureDisplay> displays{{5, 1920, 1080}};
    std::uint32_t mainID = 5;
    std::map<std::uint32_t, PixelSize> modes;
    std::optional<std::error_code> listError;
    std::optional<std::error_code> startError;
    int listings = 0;
    std::vector<CaptureConfiguration> configurations;
    std::vector<std::shared_ptr<FakeCaptureStream>> streams;
};

// Records what it was asked to encode; the test hands the outputs back when it wants.
class FakeEncoder final : public VideoEncoder {
public:
    struct Submitted {
        std::shared_ptr<const PixelBuffer> frame;
        std::int64_t captureMillis = 0;
        bool forceKeyframe = false;
    };
    // Shared with the test, so the submitted frames and the destroyed count can be read after the
    // encoder is gone.
    struct Log {
        std::vector<Submitted> submitted;
        int destroyed = 0;
    };

    FakeEncoder(EncoderSettings settings, EncodeOutputHandler output, std::shared_ptr<Log> log)
        : settings(settings), output(std::move(output)), log(std::move(log))
    {
    }
    ~FakeEncoder() override { ++log->destroyed; }

    // Does not call `output`: the frame is only logged, and the test calls the handler itself. The
    // presentation time is not recorded.
    std::int32_t encodeFrame(std::shared_ptr<const PixelBuffer> frame, std::chrono::nanoseconds,
                             std::int64_t captureMillis, bool forceKeyframe) override
    {
        log->submitted.push_back({std::move(frame), captureMillis, forceKeyframe});
        return EncodeStatus::ok;
    }

    EncoderSettings settings;
    EncodeOutputHandler output;
    std::shared_ptr<Log> log;
};

// A display on a desktop the test controls: where it sits, whether it mirrors, whether its mode is
// selected, and what each configuration call returns.
struct FakeDesktopDisplay {
    std::optional<DisplayPoint> origin = DisplayPoint{1920, 0};
    // Where a move to (x, y) ends up; none: exactly there.
    std::function<DisplayPoint(DisplayPoint wanted)> settle;
    bool mirrored = false;
    std::optional<bool> modeSelected = true;
    // A nonzero result does not stop setOrigin or detachFromMirrors from changing the state; only
    // selectMode leaves it alone.
    int result = 0; // of every configuration call
    int setOriginCalls = 0;
    int detachCalls = 0;
    int selectModeCalls = 0;
};

class FakeVirtualDisplay final : public VirtualDisplay {
public:
    // `alive` points at a counter owned elsewhere (the factory's, when create makes the display),
    // which must outlive the display because the destructor writes to it.
    FakeVirtualDisplay(std::uint32_t id, int* alive, std::shared_ptr<FakeDesktopDisplay> desktop)
        : id(id), alive(alive), desktop(std::move(desktop))
    {
        ++*alive;
    }
    ~FakeVirtualDisplay() override { --*alive; }
    std::uint32_t displayID() const override { return id; }

    std::optional<DisplayPoint> origin() override { return desktop->origin; }
    int setOrigin(std::int32_t x, std::int32_t y) override
    {
        ++desktop->setOriginCalls;
        const DisplayPoint wanted{static_cast<double>(x), static_cast<double>(y)};
        desktop->origin = desktop->settle ? desktop->settle(wanted) : wanted;
        return desktop->result;
    }
    bool isMirrored() override { return desktop->mirrored; }
    int detachFromMirrors() override
    {
        ++desktop->detachCalls;
        desktop->mirrored = false;
        return desktop->result;
    }
    std::optional<bool> modeSelected() override { return desktop->modeSelected; }
    int selectMode() override
    {
        ++desktop->selectModeCalls;
        // The second test asks whether the optional holds a value, not whether that value is true:
        // false becomes true, while an empty optional stays empty.
        if (desktop->result == 0 && desktop->modeSelected) {
            desktop->modeSelected = true;
        }
        return desktop->result;
    }

    std::uint32_t id;
    int* alive;
    std::shared_ptr<FakeDesktopDisplay> desktop;
};

// Makes a display for each request and lists it with the capture service (after `listAfter`
// listings, when set), unless told to fail.
class FakeVirtualDisplays final : public VirtualDisplayFactory {
public:
    explicit FakeVirtualDisplays(FakeCaptureService& capture) : capture(capture) {}

    // A request is recorded even when it fails, but a failure uses up no ID: with `failuresLeft`
    // at 1, the first call fails and the second makes display 100.
    tl::expected<std::shared_ptr<VirtualDisplay>, VirtualDisplayFailure>
    create(const VirtualDisplayDescriptor& descriptor) override
    {
        requested.push_back(descriptor);
        if (failuresLeft > 0) {
            --failuresLeft;
            return tl::unexpected(failure);
        }
        const std::uint32_t id = nextID++;
        if (listNewDisplays) {
            // Destroying the display does not remove this entry; a test that wants it gone must
            // edit the list.
            capture.displays.push_back({id, descriptor.pixelsWide, descriptor.pixelsHigh});
        }
        // Each display gets its own desktop, so changes made through `desktop` affect only the
        // newest one and have to come after create.
        desktop = std::make_shared<FakeDesktopDisplay>();
        if (descriptor.origin) {
            desktop->origin = *descriptor.origin;
        }
        return std::make_shared<FakeVirtualDisplay>(id, &alive, desktop);
    }

    int pixelsPerPoint() const override { return scale; }

    FakeCaptureService& capture;
    int scale = 1;
    std::vector<VirtualDisplayDescriptor> requested;
    int failuresLeft = 0;
    VirtualDisplayFailure failure{std::make_error_code(std::errc::resource_unavailable_try_again)};
    bool listNewDisplays = true;
    std::uint32_t nextID = 100;
    int alive = 0;
    // The desktop of the display made last.
    std::shared_ptr<FakeDesktopDisplay> desktop;
};

} // namespace tarn::testing
