// Sender: the ping tick, the watchdog and the throughput window.

#include <fmt/format.h>

#include "diagnostics/log.h"
#include "protocol/control_messages.h"
#include "session/input_latency.h"
#include "session/sender.h"

namespace tarn {

namespace {

using namespace std::chrono_literals;

constexpr auto tickPeriod = 2s;
// A connected receiver pings every second; this much silence means it stalled or went away.
constexpr auto silenceLimit = 5s;
// Capture delivers nothing while the screen is static; after this long the last frame is replayed.
constexpr auto staticScreenLimit = 1s;
constexpr auto statsWindow = 1s;

} // namespace

void Sender::armTicks()
{
    pingTimer = queue->asyncAfter(tickPeriod, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->pingTick();
        }
    });
    watchdogTimer = queue->asyncAfter(tickPeriod, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->watchdogTick();
        }
    });
}

void Sender::pingTick()
{
    if (stopped) {
        return;
    }
    if (connectionReady) {
        const WallTime now = clock.now();
        // While the connection was down the window kept growing: the first ping after a
        // reconnect averages over the whole gap.
        const double elapsed = toSeconds(now - capWindowStart);
        const auto capFps =
            elapsed > 0 ? static_cast<std::int64_t>(static_cast<double>(capFrames) / elapsed) : std::int64_t{0};
        capFrames = 0;
        capWindowStart = now;
        const auto latency = InputLatency::percentiles(inputLatencies);
        PingReport report{.encDrops = dropsEncTotal,
                          .netDrops = dropsNetTotal,
                          .inp50 = latency.p50,
                          .inp95 = latency.p95,
                          .capFps = capFps};
        {
            std::lock_guard lock(pipelineLock);
            report.pending = pendingSends;
        }
        sendControl(ControlMessage::ping(report));
    }
    pingTimer = queue->asyncAfter(tickPeriod, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->pingTick();
        }
    });
}

void Sender::watchdogTick()
{
    if (stopped) {
        return;
    }
    const WallTime now = clock.now();
    if (connectionReady && now - lastReceived > silenceLimit) {
        // The receiver's app went to the background or stalled: redial, keep capture, encoder and
        // virtual display as they are.
        Log::write("watchdog: nothing from the phone for >5s — reconnecting");
        postStatus(endpointName + " is silent — keeping the display (app in background or brief stall)");
        reconnect();
    }
    // Catches outages during which no reconnect attempt runs, such as a cable dial that never returns.
    if (!connectionReady && everConnected && disconnectedSince &&
        now - *disconnectedSince > fromSeconds(disconnectGraceSeconds)) {
        reportGone("device gone for >10s — ending session");
    }
    if (connectionReady && needsKeyframe && now - lastCaptureAt > staticScreenLimit && lastPixelBuffer) {
        // A receiver that reconnected or asked for a keyframe would otherwise wait for the next
        // screen change to see a picture. needsKeyframe makes this frame a keyframe.
        Log::write("static screen after reconnect — replaying last frame as keyframe");
        encodeFrame(lastPixelBuffer, clock.uptime());
    }
    watchdogTimer = queue->asyncAfter(tickPeriod, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->watchdogTick();
        }
    });
}

void Sender::recordSent(std::size_t framedBytes)
{
    ++framesSent;
    bytesSent += static_cast<std::int64_t>(framedBytes);
    const WallTime now = clock.now();
    const auto elapsed = now - statsWindowStart;
    if (elapsed < statsWindow) {
        return;
    }
    const double megabitsPerSecond = static_cast<double>(bytesSent) * 8 / toSeconds(elapsed) / 1'000'000;
    bytesSent = 0;
    statsWindowStart = now;
    if (onStats) {
        mainQueue->async([callback = onStats, frames = framesSent, megabitsPerSecond] {
            callback(frames, megabitsPerSecond);
        });
    }
}

} // namespace tarn
