#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "diagnostics/log_policies.h"
#include "platform/connection.h"
#include "platform/media_pipeline.h"
#include "platform/video_encoder.h"
#include "protocol/bytes.h"
#include "runtime/clock.h"
#include "runtime/queue.h"

namespace tarn {

// A session's video path: frames into the encoder and the encoder's output, framed as video
// messages, onto the ready connection. It keeps what is in flight (pendingEncodes at most
// maxPendingEncodes, pendingSends at most maxPendingSends), counts the frames dropped because
// either was full, per statistics window and in total, throttles the log of encoder failures,
// decides when a frame must be a keyframe, and measures the throughput of completed sends.
//
// The newest captured frame is kept. When a frame is not encoded (no connection, or a stage
// full), the kept frame is owed: it goes to the encoder as soon as the connection is ready and
// both stages have room again, unless a newer frame got there first. A burst of drops therefore
// costs one catch-up encode of its newest frame, and a still screen never stays on a picture
// the receiver did not get. A connection that becomes ready gets the kept frame at once, as a
// keyframe.
//
// Threads. Lives on the session's queue: every operation is called there unless marked, and send
// completions and the failure log's timer run there. frameEncoded and sendVideo come on the
// encoder's thread; what they share with the queue (the connection and the counts in flight,
// and the encode-failure log policy) sits under `pipelineLock`, never held across a call into the
// encoder, the connection or the log. Send completions and the timer hold the sender weakly.
// Make it with std::make_shared; the constructor does no work.
class VideoSender final : public std::enable_shared_from_this<VideoSender> {
public:
    enum class DropStage { pendingEncode, pendingSends };
    struct Drops {
        std::int64_t encoder = 0; // dropped because the encoder was busy
        std::int64_t network = 0; // dropped because sends were outstanding
        bool operator==(const Drops&) const = default;
    };
    // Called on the queue after a completed send closed a statistics window of at least a second.
    using StatsReport = std::function<void(std::int64_t framesSent, double megabitsPerSecond)>;

    static constexpr std::int64_t maxPendingEncodes = 1;
    static constexpr std::int64_t maxPendingSends = 3;

    // `media` null: nothing is encoded. `clock` must outlive the sender.
    VideoSender(std::shared_ptr<Queue> queue, const Clock& clock, std::shared_ptr<MediaPipeline> media,
                StatsReport onStats);
    VideoSender(const VideoSender&) = delete;
    VideoSender& operator=(const VideoSender&) = delete;

    // Video goes to `connection` from now on; the next frame is a keyframe, and the kept frame
    // (if any) is encoded as that keyframe at once.
    void open(std::shared_ptr<Connection> connection);
    // No connection: nothing is sent, and the counts in flight start again from zero, so that
    // outputs still due for the old connection do not hold back the next one.
    void close();

    // A captured frame: kept as the newest, and encoded unless there is no connection or the
    // encoder or the network is still busy. Such a frame is owed (see above); a busy stage
    // counts it as a drop of that stage, a missing connection counts nothing.
    void frameCaptured(std::shared_ptr<const PixelBuffer> frame, std::chrono::nanoseconds presentationTime);
    // Hands `frame` to the encoder, counted in flight, as a keyframe when one is wanted, whatever
    // is in flight.
    void encodeFrame(std::shared_ptr<const PixelBuffer> frame, std::chrono::nanoseconds presentationTime);
    // The next frame encoded is a keyframe. A still screen captures nothing new, so the kept
    // frame is owed at once and goes as that keyframe as soon as the encoder has room.
    void requestKeyframe();
    bool wantsKeyframe() const { return needsKeyframe; }

    // The drops of the statistics window, which starts again.
    Drops takeWindowDrops();
    Drops totalDrops() const { return {dropsEncTotal, dropsNetTotal}; }
    // Any thread.
    std::int64_t pendingSendCount() const;

    // --- On the encoder's thread (any thread) ---
    // The encoder's output for one frame: sent when `status` is EncodeStatus::ok; frees its slot.
    void frameEncoded(std::int32_t status, const EncodedAccessUnit* unit, std::int64_t captureMillis);
    // Sends one framed video message; nothing without a connection.
    void sendVideo(Bytes framedMessage);

private:
    // True (and counted as a drop) when the stage is full.
    bool shouldDrop(DropStage stage);
    // Encodes the owed frame once the connection is ready and both stages have room; otherwise
    // the next free stage calls it again.
    void catchUp();
    void sendCompleted(const std::weak_ptr<Connection>& via, std::size_t size,
                       const std::optional<ConnectionError>& error);
    void encodeFailed(std::int32_t status);
    void flushEncodeFailures();
    void recordSent(std::size_t framedBytes);
    double uptimeSeconds() const;

    const std::shared_ptr<Queue> queue;
    const Clock& clock;
    const std::shared_ptr<MediaPipeline> media;
    const StatsReport onStats;

    mutable std::mutex pipelineLock;
    // Under pipelineLock.
    std::shared_ptr<Connection> connection;
    std::int64_t pendingEncodes = 0;
    std::int64_t pendingSends = 0;
    // The kept frame has not been encoded since it was captured, or not for this connection.
    bool keptFrameOwed = false;
    ThrottledLogPolicy<std::int32_t> encodeFailureLogPolicy{1.0};

    // On the queue.
    std::shared_ptr<const PixelBuffer> keptFrame;
    std::chrono::nanoseconds keptPresentationTime{0};
    bool needsKeyframe = true;
    std::int64_t dropsEncThisWindow = 0;
    std::int64_t dropsNetThisWindow = 0;
    std::int64_t dropsEncTotal = 0;
    std::int64_t dropsNetTotal = 0;
    std::int64_t framesSent = 0;
    std::int64_t bytesSent = 0;
    WallTime statsWindowStart;
    Timer encodeFailureFlushTimer;
};

} // namespace tarn
