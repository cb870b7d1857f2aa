#include "session/liveness_ticker.h"

#include <utility>

#include "diagnostics/log.h"
#include "session/dialler.h"

namespace tarn {

namespace {

using namespace std::chrono_literals;

constexpr auto tickPeriod = 2s;
// A connected receiver pings every second; this much silence means it stalled or went away.
constexpr auto silenceLimit = 5s;
// Capture delivers nothing while the screen is static; after this long the last frame is replayed.
constexpr auto staticScreenLimit = 1s;

// "The distant past" for lastCaptureAt: long enough ago that every age test passes, and still
// far inside the range of WallTime's nanoseconds, so that differences cannot overflow.
constexpr WallTime distantPast{std::chrono::hours(-24 * 365 * 100)};

} // namespace

LivenessTicker::LivenessTicker(std::shared_ptr<Queue> queue, const Clock& clock, std::weak_ptr<LivenessOwner> owner)
    : queue(std::move(queue)),
      clock(clock),
      owner(std::move(owner)),
      lastReceived(clock.now()),
      lastCaptureAt(distantPast),
      capWindowStart(lastReceived)
{
}

void LivenessTicker::start()
{
    if (std::exchange(started, true)) {
        return;
    }
    armPing();
    armWatchdog();
}

void LivenessTicker::heard()
{
    lastReceived = clock.now();
}

void LivenessTicker::frameCaptured(std::shared_ptr<const PixelBuffer> frame)
{
    lastPixelBuffer = std::move(frame);
    lastCaptureAt = clock.now();
    ++capFrames;
}

void LivenessTicker::armPing()
{
    pingTimer = queue->asyncAfter(tickPeriod, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->pingTick();
        }
    });
}

void LivenessTicker::armWatchdog()
{
    watchdogTimer = queue->asyncAfter(tickPeriod, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->watchdogTick();
        }
    });
}

void LivenessTicker::pingTick()
{
    const auto session = runningOwner();
    if (!session) {
        return;
    }
    if (session->isConnected()) {
        const WallTime now = clock.now();
        // While the connection was down the window kept growing: the first ping after a
        // reconnect averages over the whole gap.
        const double elapsed = toSeconds(now - capWindowStart);
        const auto capFps =
            elapsed > 0 ? static_cast<std::int64_t>(static_cast<double>(capFrames) / elapsed) : std::int64_t{0};
        capFrames = 0;
        capWindowStart = now;
        session->sendPing(capFps);
    }
    armPing();
}

void LivenessTicker::watchdogTick()
{
    const auto session = runningOwner();
    if (!session) {
        return;
    }
    const WallTime now = clock.now();
    if (session->isConnected() && now - lastReceived > silenceLimit) {
        // The receiver's app went to the background or stalled: redial, keep capture, encoder and
        // virtual display as they are.
        Log::write("watchdog: nothing from the phone for >5s — reconnecting");
        session->receiverSilent();
    }
    // Catches outages during which no reconnect attempt runs, such as a cable dial that never returns.
    if (const auto since = session->outageSince(); since && now - *since > disconnectGrace) {
        session->receiverGone("device gone for >10s — ending session");
    }
    if (session->isConnected() && session->wantsKeyframe() && now - lastCaptureAt > staticScreenLimit &&
        lastPixelBuffer) {
        // A receiver that reconnected or asked for a keyframe would otherwise wait for the next
        // screen change to see a picture. Replaying while a keyframe is wanted makes it one.
        Log::write("static screen after reconnect — replaying last frame as keyframe");
        session->replayFrame(lastPixelBuffer);
    }
    armWatchdog();
}

std::shared_ptr<LivenessOwner> LivenessTicker::runningOwner() const
{
    auto session = owner.lock();
    return session && !session->isStopped() ? session : nullptr;
}

} // namespace tarn
