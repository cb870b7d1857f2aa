// The capture pipeline: the media steps of a session's start, the capture stream and the encoder,
// and the rebuilds of the extend pipeline.

#include "media/capture_pipeline.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "diagnostics/log.h"
#include "media/capture_size.h"
#include "media/media_errors.h"
#include "runtime/awaitables.h"
#include "runtime/one_shot.h"

namespace tarn {

namespace {

using StartResult = tl::expected<void, std::error_code>;

} // namespace

// Passkey is private, so other code has to come through here. The pipeline is thus held by a
// shared_ptr from the start, which weak_from_this needs in startMedia, the capture handlers and
// the timers.
std::shared_ptr<CapturePipeline> CapturePipeline::make(MediaSession session, CapturePipelineEnvironment environment)
{
    return std::make_shared<CapturePipeline>(Passkey{}, std::move(session), std::move(environment));
}

CapturePipeline::CapturePipeline(Passkey, MediaSession session, CapturePipelineEnvironment environment)
    : session(std::move(session.owner)),
      environment(std::move(environment)),
      queue(std::move(session.queue)),
      mode(session.mode),
      quality(session.quality),
      localCursor(session.localCursor)
{
}

// Covers a pipeline dropped while its stream still runs; after stop() the stream is already null.
CapturePipeline::~CapturePipeline()
{
    if (stream) {
        stream->stopCapture({});
    }
}

// A session that no longer exists counts as stopped, so callers need one check for both.
bool CapturePipeline::sessionStopped() const
{
    auto owner = session.lock();
    return !owner || owner->isStopped();
}

// The sequence is a static coroutine on a weak pointer. A member coroutine would keep a bare
// `this` across its waits, and the pipeline may be destroyed during any of them.
Task<StartResult> CapturePipeline::startMedia()
{
    return startSequence(weak_from_this());
}

Task<StartResult> CapturePipeline::startSequence(std::weak_ptr<CapturePipeline> weak)
{
    // The queue is held on its own, so the coroutine can resume on it even if the pipeline has
    // gone.
    std::shared_ptr<Queue> queue;
    if (auto self = weak.lock()) {
        queue = self->queue;
    }
    if (!queue) {
        co_return StartResult{};
    }
    co_await resumeOn(*queue);
    if (!co_await waitForScreenRecording(weak)) {
        co_return StartResult{}; // stopped while waiting
    }
    // Locked again after the wait: a pointer taken before it would have kept the pipeline alive,
    // and the session may have stopped meanwhile.
    auto self = weak.lock();
    if (!self || self->sessionStopped()) {
        co_return StartResult{};
    }
    if (self->mode == CaptureMode::extend) {
        // Released before a wait of unknown length: startExtended may wait for a receiver, and
        // holding the pipeline here would keep it alive throughout.
        self.reset();
        co_return co_await startExtended(weak);
    }
    co_return self->startMirror();
}

// True once capture is allowed; false when the session stopped first.
Task<bool> CapturePipeline::waitForScreenRecording(std::weak_ptr<CapturePipeline> weak)
{
    std::shared_ptr<ScreenAccess> access;
    std::shared_ptr<Queue> queue;
    if (auto self = weak.lock()) {
        access = self->environment.screenAccess;
        queue = self->queue;
    }
    // A null `access` means either that nothing gates capture or that the pipeline has gone. Both
    // return true, and startSequence then finds a missing pipeline when it locks again.
    if (!access || access->preflightScreenCapture()) {
        co_return true;
    }
    if (auto self = weak.lock(); self) {
        if (auto owner = self->session.lock()) {
            owner->reportStatus("Screen Recording permission needed — see Permissions below");
        }
    }
    Log::write("Screen Recording permission missing — waiting for grant via the permission panel");
    while (true) {
        if (access->preflightScreenCapture()) {
            Log::write("Screen Recording permission granted");
            co_return true;
        }
        // The permission is polled, so a grant or a stop is noticed at the next two-second step.
        co_await sleepFor(*queue, permissionPollInterval);
        auto self = weak.lock();
        if (!self || self->sessionStopped()) {
            co_return false;
        }
    }
}

StartResult CapturePipeline::startMirror()
{
    auto displays = environment.capture->shareableDisplays();
    if (!displays) {
        return tl::unexpected(displays.error());
    }
    if (displays->empty()) {
        return tl::unexpected(make_error_code(SenderError::noDisplays));
    }
    const std::uint32_t mainID = environment.capture->mainDisplayID();
    auto chosen = std::find_if(displays->begin(), displays->end(),
                               [mainID](const CaptureDisplay& display) { return display.displayID == mainID; });
    // The main display is preferred; if it is not listed, the first one is taken. With 3 and 5
    // listed and 7 as the main display, 3 is mirrored. The list is known not to be empty here.
    const CaptureDisplay display = chosen != displays->end() ? *chosen : displays->front();
    auto owner = session.lock();
    if (!owner) {
        return {};
    }
    const PixelSize size =
        mirrorCaptureSize(display, environment.capture->currentModePixelSize(display.displayID), quality);
    // The injector gets the same display that is captured, so touches land on what the receiver
    // sees.
    if (environment.makeInputInjector) {
        owner->setInputInjector(environment.makeInputInjector(display.displayID));
    }
    return startCapture(display, size);
}

StartResult CapturePipeline::startCapture(const CaptureDisplay& display, PixelSize size)
{
    auto owner = session.lock();
    if (!owner) {
        return {};
    }
    CaptureConfiguration wanted;
    wanted.displayID = display.displayID;
    wanted.width = size.width;
    wanted.height = size.height;
    const auto pixfmt = environment.pixelFormatPreference ? environment.pixelFormatPreference() : std::nullopt;
    // Only the exact text "bgra" selects BGRA. An unset preference compares unequal, so it gives
    // NV12 like any other value.
    wanted.pixelFormat = pixfmt == "bgra" ? PixelFormat::bgra : PixelFormat::nv12;
    wanted.showsCursor = !localCursor;

    // Made before capture starts, so the first frame can already find it, and with the size and
    // format the frames will have.
    makeEncoder(size, wanted.pixelFormat);

    auto weakSession = session;
    // The stop handler must say which stream it speaks for, but that address is known only once
    // startCapture returns. The handler therefore reads a shared cell filled afterwards; while it
    // is null, streamStopped ignores the report.
    auto source = std::make_shared<const CaptureStream*>(nullptr);
    CaptureHandlers handlers{
        .onFrame =
            [weakSession](std::shared_ptr<const PixelBuffer> frame, std::chrono::nanoseconds presentationTime) {
                if (auto target = weakSession.lock()) {
                    target->frameCaptured(std::move(frame), presentationTime);
                }
            },
        .onStop =
            [weak = weak_from_this(), source](std::string description) {
                if (auto self = weak.lock()) {
                    self->streamStopped(*source, description);
                }
            },
    };
    auto started = environment.capture->startCapture(wanted, queue, std::move(handlers));
    if (!started) {
        return tl::unexpected(started.error());
    }
    stream = std::move(*started);
    *source = stream.get();
    // Reported after `stream` is set, so streamExists() is already true for the owner.
    owner->captureStarted(display.displayID, size.width, size.height);
    return {};
}

void CapturePipeline::makeEncoder(PixelSize size, PixelFormat format)
{
    EncoderSettings settings;
    settings.width = size.width;
    settings.height = size.height;
    settings.averageBitRate = averageBitRate(quality);
    settings.qualityName = text(quality);
    settings.pixelFormat = format;
    settings.lowLatencyPreference = environment.lowLatencyPreference;
    // The session is captured weakly: it owns the pipeline, which owns the encoder, so a strong
    // pointer would close a cycle.
    auto output = [weakSession = session](std::int32_t status, const EncodedAccessUnit* unit,
                                          std::int64_t captureMillis) {
        if (auto owner = weakSession.lock()) {
            owner->frameEncoded(status, unit, captureMillis);
        }
    };
    auto made = environment.makeEncoder(settings, std::move(output));
    // The factory has logged the failure; capture runs on without an encoder.
    encoder = made ? std::move(*made) : nullptr;
}

std::int32_t CapturePipeline::encodeFrame(std::shared_ptr<const PixelBuffer> frame,
                                          std::chrono::nanoseconds presentationTime, std::int64_t captureMillis,
                                          bool forceKeyframe)
{
    // There is no encoder after a failed creation, after stop(), or while reconfigureSequence is
    // between teardown and rebuild.
    if (!encoder) {
        return EncodeStatus::invalidated;
    }
    return encoder->encodeFrame(std::move(frame), presentationTime, captureMillis, forceKeyframe);
}

void CapturePipeline::streamStopped(const CaptureStream* source, const std::string& description)
{
    if (source == nullptr || source != stream.get()) {
        return; // a stream that was replaced or stopped on purpose
    }
    Log::write("stream stopped with error: " + description);
    auto owner = session.lock();
    if (!owner) {
        return;
    }
    owner->captureStopped(description);
    // Asked after captureStopped, so a stop made during that call is seen. Mirror mode ends here;
    // only the extend pipeline is rebuilt.
    if (owner->isStopped() || mode == CaptureMode::mirror) {
        return;
    }
    // rebuildPipeline does nothing while a stream exists, so the dead one has to go before the
    // timer fires.
    stream.reset();
    rebuildTimer = queue->asyncAfter(rebuildDelay, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->rebuildPipeline();
        }
    });
}

void CapturePipeline::stop()
{
    // Cancelled first, so that a pending rebuild does not bring back what is torn down below.
    rebuildTimer.cancel();
    // `stream` is emptied before stopCapture, so a stop report from this stream no longer matches
    // in streamStopped and starts no rebuild.
    if (auto running = std::exchange(stream, nullptr)) {
        running->stopCapture({});
    }
    encoder.reset();
    releaseVirtualDisplay();
}

} // namespace tarn
