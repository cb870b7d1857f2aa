// The extend side of the capture pipeline: the receiver's virtual display, made for each hello and
// captured, the wait for the accessibility permission, and the rebuilds after a rotation or a
// dead stream.

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "diagnostics/log.h"
#include "media/capture_pipeline.h"
#include "media/capture_size.h"
#include "media/display_arrangement.h"
#include "media/media_errors.h"
#include "runtime/awaitables.h"
#include "runtime/one_shot.h"

namespace tarn {

namespace {

using StartResult = tl::expected<void, std::error_code>;

// Logged when the desktop offers no way to add a display. Fixed text, in the program's default
// language: support looks for it.
constexpr std::string_view virtualDisplaysUnsupportedLine = "当前系统不支持虚拟显示器，请切换镜像模式";
// Logged when the desktop refused a display. Fixed text: support looks for it.
constexpr std::string_view applySettingsFailedLine = "CGVirtualDisplay applySettings FAILED";

} // namespace

Task<StartResult> CapturePipeline::startExtended(std::weak_ptr<CapturePipeline> weak)
{
    // Copies of what the waits need, so that waiting for the receiver does not hold the pipeline.
    std::weak_ptr<MediaPipelineOwner> weakSession;
    std::shared_ptr<Queue> queue;
    if (auto self = weak.lock()) {
        weakSession = self->session;
        queue = self->queue;
    }
    if (queue) {
        // Posted to the queue rather than called within this step; the weak pointer lets the
        // session end before it runs.
        queue->async([weakSession] {
            if (auto owner = weakSession.lock()) {
                owner->waitingForReceiver();
            }
        });
    }
    std::optional<ReceiverScreen> hello;
    if (auto owner = weakSession.lock()) {
        if (auto screen = owner->receiverScreen()) {
            hello = std::move(screen);
        } else {
            // The wait is taken from the owner first and awaited after the owner is released, so a
            // receiver that stays away does not keep the session alive.
            auto waiting = owner->waitForReceiverScreen();
            owner.reset();
            auto arrived = co_await std::move(waiting);
            if (!arrived) {
                // Only a stop ends the wait: that is not a failure of the start.
                co_return StartResult{};
            }
            hello = std::move(*arrived);
        }
    }
    auto self = weak.lock();
    if (!self || !hello || self->sessionStopped()) {
        co_return StartResult{};
    }
    // Waiting for the hello may have ended on another queue.
    co_await resumeOn(*self->queue);
    // Checked a second time because the session may have stopped during the switch of queues.
    if (self->sessionStopped()) {
        co_return StartResult{};
    }
    // The build can sleep for up to 14 seconds between creation attempts and 5 more for the
    // listing, so the pipeline is not held across it.
    self.reset();
    if (auto built = co_await buildExtendedDisplay(weak, *hello); !built) {
        co_return built;
    }
    // Capture already runs at this point. The start completes only once the permission is there or
    // the session ends, and a missing permission is not an error.
    co_await waitForAccessibility(weak);
    co_return StartResult{};
}

Task<void> CapturePipeline::waitForAccessibility(std::weak_ptr<CapturePipeline> weak)
{
    // The function is copied, so it can still be called when the pipeline goes away between two
    // polls.
    std::function<bool()> trusted;
    std::shared_ptr<Queue> queue;
    if (auto self = weak.lock()) {
        trusted = self->environment.accessibilityTrusted;
        queue = self->queue;
        if (!trusted || trusted()) {
            co_return;
        }
        if (auto owner = self->session.lock()) {
            owner->reportStatus("Extending — grant Accessibility for touch input");
        }
    } else {
        co_return;
    }
    while (true) {
        // `self` lives only for this statement, so neither the check below nor the sleep holds the
        // pipeline. Testing for a stop first also avoids logging a grant for a session that has
        // ended.
        if (auto self = weak.lock(); !self || self->sessionStopped()) {
            co_return;
        }
        if (trusted()) {
            Log::write("Accessibility permission granted — touch input live");
            co_return;
        }
        co_await sleepFor(*queue, permissionPollInterval);
    }
}



// Shared by the first start and by each rebuild: make the display, install its injector, wait
// until capture lists it, then capture it. The pipeline is locked anew after each wait, and
// finding it gone ends the build without error.
Task<StartResult> CapturePipeline::buildExtendedDisplay(std::weak_ptr<CapturePipeline> weak, ReceiverScreen hello)
{
    auto self = weak.lock();
    auto owner = self ? self->session.lock() : nullptr;
    if (!owner) {
        co_return StartResult{};
    }
    if (!self->environment.virtualDisplays) {
        co_return tl::unexpected(make_error_code(SenderError::virtualDisplaysUnavailable));
    }
    Log::write(phoneHelloLine(hello));
    // Worked out while the owner is still held, because the endpoint name and serial come from it.
    // Both strong pointers are dropped before the retries begin.
    ExtendedDisplayIdentity identity =
        extendedDisplayIdentity(hello, owner->receiverEndpointName(), owner->virtualDisplaySerial());
    owner.reset();
    self.reset();
    auto created = co_await createWithRetries(weak, std::move(identity));
    self = weak.lock();
    // An error is passed on. A `false`, meaning the session stopped, and a pipeline that has gone
    // both count as success with nothing built.
    if (!created || !*created || !self) {
        co_return created ? StartResult{} : StartResult(tl::unexpected(created.error()));
    }
    const std::uint32_t displayID = self->virtualDisplay->displayID();
    // Touches are pointed at the new display before its capture starts; the injector of an earlier
    // display would aim at the wrong ID.
    if (auto target = self->session.lock(); target && self->environment.makeInputInjector) {
        target->setInputInjector(self->environment.makeInputInjector(displayID));
    }
    self.reset();
    // startCapture needs the capture service's own description of the display, and a new display
    // may take a while to be listed.
    auto listed = co_await waitForShareableDisplay(weak, displayID);
    self = weak.lock();
    if (!self) {
        co_return StartResult{};
    }
    // The display stays held by the pipeline after this error, until stop() or the next
    // reconfigureSequence releases it.
    if (!listed) {
        co_return tl::unexpected(listed.error());
    }
    // The size follows the receiver's screen and the quality, not the size in the listing.
    if (auto started = self->startCapture(*listed, extendCaptureSize(hello, self->quality)); !started) {
        co_return started;
    }
    // Shown only after capture has started; releaseVirtualDisplay hides it again before the
    // display goes.
    if (self->environment.testPattern && self->environment.testPatternPreference &&
        self->environment.testPatternPreference()) {
        self->environment.testPattern->show(displayID);
    }
    co_return StartResult{};
}

Task<tl::expected<bool, std::error_code>> CapturePipeline::createWithRetries(std::weak_ptr<CapturePipeline> weak,
                                                                             ExtendedDisplayIdentity identity)
{
    // Attempts count from 0, and the loop ends only through its returns. Failures one to seven are
    // each followed by a two-second sleep, 14 seconds in all; the eighth returns the error without
    // sleeping.
    for (int attempt = 0;; ++attempt) {
        auto self = weak.lock();
        if (!self || self->sessionStopped()) {
            co_return false;
        }
        if (self->createVirtualDisplay(identity)) {
            co_return true;
        }
        // The last failure is logged as retrying too, before the error ends the build.
        Log::write(fmt::format("virtual display creation failed (attempt {}) — retrying", attempt + 1));
        if (auto owner = self->session.lock()) {
            owner->reportStatus("Preparing virtual display…");
        }
        if (attempt + 1 == maxCreationAttempts) {
            co_return tl::unexpected(make_error_code(SenderError::virtualDisplayCreationFailed));
        }
        // The queue is copied out because the sleep still needs it after the pipeline is released.
        const std::shared_ptr<Queue> queue = self->queue;
        self.reset();
        co_await sleepFor(*queue, creationRetryDelay);
    }
}

Task<tl::expected<CaptureDisplay, std::error_code>> CapturePipeline::waitForShareableDisplay(
    std::weak_ptr<CapturePipeline> weak, std::uint32_t displayID)
{
    // Each of the twenty fetches that misses the display is followed by a 0.25 s sleep, the last
    // one too, so giving up takes about 5 seconds plus the fetches.
    for (int fetch = 0; fetch < maxDisplayFetches; ++fetch) {
        auto self = weak.lock();
        // The caller does not report this error: buildExtendedDisplay finds the pipeline gone as
        // well and ends before it looks at the result.
        if (!self) {
            co_return tl::unexpected(cancellationError());
        }
        auto displays = self->environment.capture->shareableDisplays();
        // A failed listing ends the wait at once; only a list without the display is tried again.
        if (!displays) {
            co_return tl::unexpected(displays.error());
        }
        const auto found = std::find_if(displays->begin(), displays->end(),
                                        [displayID](const CaptureDisplay& display) { return display.displayID == displayID; });
        if (found != displays->end()) {
            co_return *found;
        }
        const std::shared_ptr<Queue> queue = self->queue;
        self.reset();
        co_await sleepFor(*queue, displayFetchInterval);
    }
    co_return tl::unexpected(make_error_code(SenderError::virtualDisplayNeverAppeared));
}

bool CapturePipeline::createVirtualDisplay(const ExtendedDisplayIdentity& identity)
{
    // The place is remembered in the desktop's own coordinates, the size too.
    const int perPoint = std::max(1, environment.virtualDisplays->pixelsPerPoint());
    const int wide = identity.pixelsWide / perPoint;
    const int high = identity.pixelsHigh / perPoint;
    std::optional<DisplayPoint> target;
    if (environment.preferences) {
        target = DisplayArrangement::restoreOrigin(*environment.preferences, identity.receiverKey, wide, high);
    }
    VirtualDisplayDescriptor descriptor;
    descriptor.name = identity.name;
    descriptor.pixelsWide = identity.pixelsWide;
    descriptor.pixelsHigh = identity.pixelsHigh;
    descriptor.serial = identity.serial;
    descriptor.widthMillimetres = identity.widthMillimetres;
    descriptor.heightMillimetres = identity.heightMillimetres;
    descriptor.origin = target;
    auto created = environment.virtualDisplays->create(descriptor);
    if (!created) {
        Log::write(created.error().code == std::errc::not_supported ? std::string(virtualDisplaysUnsupportedLine)
                                                                    : std::string(applySettingsFailedLine));
        // The desktop's own reason follows the fixed line, once per session: the retries repeat it.
        if (const std::string& reason = created.error().reason;
            !reason.empty() && explainedCreationFailures.insert(reason).second) {
            Log::write("virtual display not made: " + reason);
        }
        return false;
    }
    Log::write(fmt::format("virtual display created: id={} {}x{}pt @2x", (*created)->displayID(), identity.pointsWide(),
                           identity.pointsHigh()));
    VirtualDisplayMonitor::Settings settings{identity.pointsWide(), identity.pointsHigh(), target, nullptr};
    if (auto store = environment.preferences) {
        settings.onOriginChange = [store, key = identity.receiverKey, wide, high](DisplayPoint origin) {
            DisplayArrangement::saveOrigin(*store, key, origin.x, origin.y, wide, high);
        };
    }
    virtualDisplay = std::make_unique<WatchedVirtualDisplay>(std::move(*created), queue,
                                                             environment.clock ? *environment.clock : SystemClock::shared(),
                                                             std::move(settings));
    return true;
}

void CapturePipeline::releaseVirtualDisplay()
{
    // The pattern is hidden first, while the display can still give its ID.
    if (virtualDisplay && environment.testPattern) {
        environment.testPattern->hide(virtualDisplay->displayID());
    }
    virtualDisplay.reset();
}

void CapturePipeline::rebuildPipeline()
{
    auto owner = session.lock();
    const auto screen = owner ? owner->receiverScreen() : std::nullopt;
    // The timer may fire late: the session may have stopped, or a reconfigure may already have
    // brought up a stream. Without a known receiver screen there is no size to build for.
    if (!owner || owner->isStopped() || stream || !screen) {
        return;
    }
    Log::write("capture died — rebuilding pipeline");
    spawn(*queue, rebuildThenCheck(weak_from_this(), *screen));
}

// Keeps a dead pipeline retrying: if the rebuild leaves no stream, the timer calls rebuildPipeline
// again after three seconds, which spawns this once more. The chain ends when a stream exists or
// the checks in rebuildPipeline fail.
Task<void> CapturePipeline::rebuildThenCheck(std::weak_ptr<CapturePipeline> weak, ReceiverScreen hello)
{
    co_await reconfigureSequence(weak, std::move(hello));
    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    co_await resumeOn(*self->queue);
    // Also true when reconfigureSequence returned at once because another one was running; the
    // later check then finds that one's stream or tries again.
    if (!self->stream) {
        self->rebuildTimer = self->queue->asyncAfter(rebuildDelay, [weak] {
            if (auto pipeline = weak.lock()) {
                pipeline->rebuildPipeline();
            }
        });
    }
}

void CapturePipeline::reconfigure(ReceiverScreen hello)
{
    spawn(*queue, reconfigureSequence(weak_from_this(), std::move(hello)));
}

Task<void> CapturePipeline::reconfigureSequence(std::weak_ptr<CapturePipeline> weak, ReceiverScreen hello)
{
    auto self = weak.lock();
    // One sequence runs at a time. A second request returns here, and the running one picks up its
    // size through the comparison at the end of the loop.
    if (!self || self->reconfiguring || self->sessionStopped()) {
        co_return;
    }
    self->reconfiguring = true;
    ReceiverScreen target = std::move(hello);
    while (true) {
        if (self->sessionStopped()) {
            self->reconfiguring = false;
            co_return;
        }
        Log::write(fmt::format("reconfiguring for {}x{}", target.pixelsWide, target.pixelsHigh));
        // The stream is taken out before it is stopped, so streamStopped does not mistake this for
        // a failure.
        if (auto running = std::exchange(self->stream, nullptr)) {
            OneShot<void> stoppedCapture;
            // The wait is taken before the one-shot moves into the callback, which resumes it when
            // capture has stopped.
            auto waiting = stoppedCapture.wait(*self->queue);
            running->stopCapture([done = std::make_shared<OneShot<void>>(std::move(stoppedCapture))] { done->resume(); });
            self.reset();
            co_await waiting;
            self = weak.lock();
            // No flag to clear: `reconfiguring` went with the pipeline.
            if (!self) {
                co_return;
            }
        }
        // Torn down only after capture has finished stopping, so the display is not removed under
        // a running stream. The encoder goes too, since startCapture makes one for the new size.
        self->encoder.reset();
        self->releaseVirtualDisplay();
        // The new encoder starts a new stream of pictures, which a receiver can decode only from a
        // keyframe.
        if (auto owner = self->session.lock()) {
            owner->requestKeyframe();
        }
        self.reset();
        auto built = co_await buildExtendedDisplay(weak, target);
        self = weak.lock();
        if (!self) {
            co_return;
        }
        if (!built) {
            const std::string description = built.error().message();
            Log::write("reconfigure failed: " + description);
            if (auto owner = self->session.lock()) {
                owner->reportStatus("Rotation failed: " + description);
            }
            // Each return with the pipeline still alive clears the flag; left set, it would turn
            // away all later reconfigures. A failed build is not repeated here, but
            // rebuildThenCheck tries again if it was the caller.
            self->reconfiguring = false;
            co_return;
        }
        std::optional<ReceiverScreen> latest;
        if (auto owner = self->session.lock()) {
            latest = owner->receiverScreen();
        }
        // The receiver may have turned again during the build. If 1000x2000 was built and the
        // latest screen is 2000x1000, the loop tears down the new pipeline and builds for
        // 2000x1000, until the size built is the size reported.
        if (latest && !latest->sameSize(target)) {
            target = *latest;
            continue;
        }
        self->reconfiguring = false;
        co_return;
    }
}

} // namespace tarn
