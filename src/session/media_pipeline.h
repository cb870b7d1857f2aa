#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <system_error>

#include <tl/expected.hpp>

#include "runtime/task.h"
#include "session/phone_info.h"

namespace tarn {

// One captured frame. Opaque to the session, which only keeps the newest one for replay; the
// capture pipeline gives it its pixels. Shared, because the pool, the encoder and the session
// may hold the same frame.
class PixelBuffer {
public:
    virtual ~PixelBuffer() = default;
};

// The media side of a session: the capture stream, the encoder and, in extend mode, the virtual
// display. The session owns one (MacSender::make asks its environment for it) and drives it
// through these few operations; the pipeline reports back through MacSender's media entry points
// (handleCapturedFrame on the session's queue, handleEncodedFrame on the encoder's thread).
//
// Every operation except startMedia is called on the session's queue.
class MediaPipeline {
public:
    virtual ~MediaPipeline() = default;

    // The media steps of MacSender::start, run after the session-level steps: permission waits,
    // capture set-up, and in extend mode the wait for the receiver's hello. Finishes when capture
    // runs, or without error when the session stopped while waiting, or with the error that
    // ended the start. Runs on the task that awaits it; the task may outlive the pipeline, so it
    // holds what it needs weakly.
    virtual Task<tl::expected<void, std::error_code>> startMedia() = 0;

    // True while a capture stream runs (the "ready" of display-state).
    virtual bool streamExists() const = 0;

    // True while an encoder exists; frames offered without one are not counted as in flight.
    virtual bool encoderExists() const = 0;

    // Hands one frame to the encoder. The session has counted it in pendingEncodes and decided
    // whether it must be a keyframe. Returns 0 when the encoder took the frame; its output then
    // comes back through MacSender::handleEncodedFrame exactly once, on the encoder's thread.
    // Any other value is the encoder's failure status, and no output follows.
    virtual std::int32_t encodeFrame(std::shared_ptr<const PixelBuffer> frame, std::chrono::nanoseconds presentationTime,
                                     std::int64_t captureMillis, bool forceKeyframe) = 0;

    // Rebuilds the extend pipeline for a receiver whose screen size changed. Returns at once; the
    // rebuild runs as a task of its own.
    virtual void reconfigure(PhoneInfo hello) = 0;

    // The media steps of MacSender::stop: asks capture to stop without waiting, invalidates the
    // encoder (frames inside it are not flushed), releases the virtual display.
    virtual void stop() = 0;
};

} // namespace tarn
