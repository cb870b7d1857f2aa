#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/video_frame.h"
#include "runtime/clock.h"
#include "runtime/queue.h"

namespace tarn {

// What the liveness ticker asks of its session and tells it. Every call comes on the session's
// queue, from one of the ticks, and only while the session exists and has not stopped.
class LivenessOwner {
public:
    virtual ~LivenessOwner() = default;

    // True once the session has been stopped: the ticks end for good.
    virtual bool isStopped() const = 0;
    // True while a connection is ready.
    virtual bool isConnected() const = 0;
    // When the current outage began, for a session that has been connected; none while connected.
    virtual std::optional<WallTime> outageSince() const = 0;
    // True while the next encoded frame is to be a keyframe.
    virtual bool wantsKeyframe() const = 0;
    // The ping tick while connected: send a ping; `captureFps` is the capture rate since the last one.
    virtual void sendPing(std::int64_t captureFps) = 0;
    // Nothing came from the receiver for longer than the silence limit: redial, keep the media.
    virtual void receiverSilent() = 0;
    // The screen is static and a keyframe is wanted: encode `frame`, the last one captured, again.
    virtual void replayFrame(std::shared_ptr<const PixelBuffer> frame) = 0;
    // The outage outlasted the grace period; `logLine` says so.
    virtual void receiverGone(std::string_view logLine) = 0;
};

// The session's two periodic checks, every two seconds once started: the ping tick, which pings a
// connected receiver with the capture rate of its window, and the watchdog, which redials a
// receiver silent for more than five seconds, ends an outage that outlasted the grace period
// (even when no redial runs to notice it), and replays the last captured frame as a keyframe once
// the screen has been static for a second while a keyframe is wanted.
//
// Threads. Lives on the session's queue: every operation is called there and both ticks run
// there. Holds its owner weakly; its timers hold the ticker weakly. Once a tick finds the owner
// gone or stopped, that tick ends for good. Destroying the ticker cancels both.
// Make it with std::make_shared; the constructor does no work.
class LivenessTicker final : public std::enable_shared_from_this<LivenessTicker> {
public:
    // `clock` must outlive the ticker.
    LivenessTicker(std::shared_ptr<Queue> queue, const Clock& clock, std::weak_ptr<LivenessOwner> owner);
    LivenessTicker(const LivenessTicker&) = delete;
    LivenessTicker& operator=(const LivenessTicker&) = delete;

    // Arms both ticks, the first tick two seconds from now. Only the first call does anything.
    void start();
    // Something came from the receiver (or a connection became ready): the silence starts again.
    void heard();
    // A frame with new pixels: counted for the capture rate and kept for replay.
    void frameCaptured(std::shared_ptr<const PixelBuffer> frame);

private:
    void armPing();
    void armWatchdog();
    void pingTick();
    void watchdogTick();
    std::shared_ptr<LivenessOwner> runningOwner() const;

    const std::shared_ptr<Queue> queue;
    const Clock& clock;
    const std::weak_ptr<LivenessOwner> owner;

    bool started = false;
    WallTime lastReceived;
    std::shared_ptr<const PixelBuffer> lastPixelBuffer;
    WallTime lastCaptureAt;
    // The capture rate's window: frames since the last ping that went out.
    std::int64_t capFrames = 0;
    WallTime capWindowStart;
    Timer pingTimer;
    Timer watchdogTimer;
};

} // namespace tarn
