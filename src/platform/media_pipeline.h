#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <tl/expected.hpp>

#include "platform/remote_input_sink.h"
#include "platform/video_encoder.h"
#include "platform/video_frame.h"
#include "runtime/task.h"

namespace tarn {

// What the media side needs to know of the receiver's screen (from its hello).
struct ReceiverScreen {
    std::int64_t pixelsWide = 0; // in the receiver's current orientation
    std::int64_t pixelsHigh = 0;
    double scale = 1.0; // points-to-pixels factor
    std::string deviceName;
    std::optional<std::string> installID; // the receiver app's install id, when it said

    bool sameSize(const ReceiverScreen& other) const
    {
        return pixelsWide == other.pixelsWide && pixelsHigh == other.pixelsHigh;
    }
    bool operator==(const ReceiverScreen&) const = default;
};

// The session as its media pipeline sees it: where captured and encoded frames go, what the
// pipeline reports, and the receiver's screen. The session implements it; the pipeline holds it
// weakly.
class MediaPipelineOwner {
public:
    virtual ~MediaPipelineOwner() = default;

    // --- Any thread ---
    // True once the session has been stopped; the pipeline's waits end.
    virtual bool isStopped() const = 0;
    // The name the session knows its receiver by, and the serial the receiver's virtual displays
    // carry; both constant for the session.
    virtual std::string receiverEndpointName() const { return {}; }
    virtual std::uint32_t virtualDisplaySerial() const { return 0; }
    // A status line for the user, as it stands.
    virtual void reportStatus(std::string text) = 0;

    // --- On the session's queue ---
    // A captured frame with new pixels; the session decides whether it is encoded.
    virtual void frameCaptured(std::shared_ptr<const PixelBuffer> frame, std::chrono::nanoseconds presentationTime) = 0;
    // Capture runs on `displayID` at width × height pixels.
    virtual void captureStarted(std::uint32_t displayID, int width, int height) = 0;
    // The capture stream stopped by itself; `description` says why.
    virtual void captureStopped(const std::string& description) = 0;
    // The injector for the captured display (or none).
    virtual void setInputInjector(std::shared_ptr<RemoteInputSink> injector) = 0;
    // The next frame is to be a keyframe.
    virtual void requestKeyframe() = 0;
    // Extend mode waits for the receiver: says so to the user.
    virtual void waitingForReceiver() = 0;
    // The screen of the receiver's latest hello, if one came.
    virtual std::optional<ReceiverScreen> receiverScreen() const = 0;
    // The screen of the first hello (at once if one came). Fails with cancellationError() when
    // the session stops first.
    virtual Task<tl::expected<ReceiverScreen, std::error_code>> waitForReceiverScreen() = 0;

    // --- On the encoder's thread ---
    // The encoder's output for one frame it took: `status` EncodeStatus::ok and the access unit,
    // or a failure status and none.
    virtual void frameEncoded(std::int32_t status, const EncodedAccessUnit* unit, std::int64_t captureMillis) = 0;
};

// The media side of a session: the capture stream, the encoder and, in extend mode, the virtual
// display. The session owns one and drives it through these few operations; the pipeline reports
// back through MediaPipelineOwner.
//
// Every operation except startMedia is called on the session's queue.
class MediaPipeline {
public:
    virtual ~MediaPipeline() = default;

    // The media steps of the session's start, run after the session-level steps: permission
    // waits, capture set-up, and in extend mode the wait for the receiver's hello. Finishes when
    // capture runs, or without error when the session stopped while waiting, or with the error
    // that ended the start. Runs on the task that awaits it; the task may outlive the pipeline,
    // so it holds what it needs weakly.
    virtual Task<tl::expected<void, std::error_code>> startMedia() = 0;

    // True while a capture stream runs (the "ready" of display-state).
    virtual bool streamExists() const = 0;

    // True while an encoder exists; frames offered without one are not counted as in flight.
    virtual bool encoderExists() const = 0;

    // Hands one frame to the encoder. The session has counted it in pendingEncodes and decided
    // whether it must be a keyframe. Returns EncodeStatus::ok when the encoder took the frame;
    // its output then comes back through MediaPipelineOwner::frameEncoded exactly once, on the
    // encoder's thread. Any other value is the encoder's failure status, and no output follows.
    virtual std::int32_t encodeFrame(std::shared_ptr<const PixelBuffer> frame, std::chrono::nanoseconds presentationTime,
                                     std::int64_t captureMillis, bool forceKeyframe) = 0;

    // Rebuilds the extend pipeline for a receiver whose screen size changed. Returns at once; the
    // rebuild runs as a task of its own.
    virtual void reconfigure(ReceiverScreen screen) = 0;

    // The media steps of the session's stop: asks capture to stop without waiting, invalidates
    // the encoder (frames inside it are not flushed), releases the virtual display.
    virtual void stop() = 0;
};

} // namespace tarn
