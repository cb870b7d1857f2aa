// MacSender: construction, start and stop, the owner's operations, and how reports reach the owner.

#include <utility>

#include <fmt/format.h>

#include "diagnostics/log.h"
#include "runtime/awaitables.h"
#include "session/mac_sender.h"

namespace tarn {

namespace {

// "The distant past" for lastCaptureAt: long enough ago that every age test passes, and still
// far inside the range of WallTime's nanoseconds, so that differences cannot overflow.
constexpr WallTime distantPast{std::chrono::hours(-24 * 365 * 100)};

} // namespace

std::shared_ptr<MacSender> MacSender::make(SenderTransport transport, std::string endpointName, CaptureMode mode,
                                           StreamQuality quality, std::uint32_t displaySerial, bool awaitingWake,
                                           MacSenderEnvironment environment)
{
    // Taken out first, because the whole environment is moved into the constructor below and the
    // factory is needed after that.
    auto makeMedia = std::move(environment.makeMedia);
    auto sender = std::make_shared<MacSender>(Passkey{}, std::move(transport), std::move(endpointName), mode, quality,
                                              displaySerial, awaitingWake, std::move(environment));
    // The factory is handed the finished session, so it can only run once make_shared has
    // returned. Without a factory `media` stays null, and startSequence() and tearDown() both test
    // for that.
    if (makeMedia) {
        sender->media = makeMedia(sender);
    }
    return sender;
}

// The environment's `clock` and `makeQueue` are used without a test, so both must be set. Members
// initialise in the order the class declares them, not the order written here: `clock` must be
// declared before `lastReceived`, and `lastReceived` before the two window starts copied from it.
MacSender::MacSender(Passkey, SenderTransport transport, std::string endpointName, CaptureMode mode,
                     StreamQuality quality, std::uint32_t displaySerial, bool awaitingWake,
                     MacSenderEnvironment environment)
    : mainQueue(std::move(environment.mainQueue)),
      clock(*environment.clock),
      connections(std::move(environment.connections)),
      usbmux(std::move(environment.usbmux)),
      wirelessKeys(std::move(environment.wirelessKeys)),
      focusedInput(std::move(environment.focusedInput)),
      probeQueue(std::move(environment.probeQueue)),
      screenAccess(std::move(environment.screenAccess)),
      queue(environment.makeQueue("sender.video")),
      transport(std::move(transport)),
      endpointName(std::move(endpointName)),
      mode(mode),
      quality(quality),
      displaySerial(displaySerial),
      lastReceived(clock.now()),
      awaitingWake(awaitingWake),
      localCursor(environment.localCursorPreference.value_or(true)),
      capWindowStart(lastReceived),
      statsWindowStart(lastReceived),
      lastCaptureAt(distantPast)
{
}

MacSender::~MacSender() = default;

Task<tl::expected<void, std::error_code>> MacSender::start()
{
    return startSequence(weak_from_this());
}

// Static and given a weak pointer, so that a start still waiting for its media does not keep the
// session alive. The strong `self` ends with the if block; only `pipeline` is held across the
// co_await. A session already gone counts as a start without error.
Task<tl::expected<void, std::error_code>> MacSender::startSequence(std::weak_ptr<MacSender> weak)
{
    std::shared_ptr<MediaPipeline> pipeline;
    if (auto self = weak.lock()) {
        self->beginStart();
        pipeline = self->media;
    } else {
        co_return tl::expected<void, std::error_code>{};
    }
    if (!pipeline) {
        Log::write("capture is not built yet — the session runs without video");
        co_return tl::expected<void, std::error_code>{};
    }
    co_return co_await pipeline->startMedia();
}

void MacSender::beginStart()
{
    // Cleared here and not in the queued work, so a stop() that follows at once is not undone when
    // that work runs.
    stopped = false;
    onQueue([](MacSender& self) {
        self.dial();
        // A later start dials again but must not arm a second set of ticks.
        if (!self.monitorsStarted) {
            self.monitorsStarted = true;
            self.armTicks();
        }
    });
}

void MacSender::stop()
{
    // Seen at once by work already queued; the teardown itself runs on the queue, which owns
    // the connection, the injector and the hello waiter. It holds the session until it has run,
    // so a held mouse button is always lifted.
    stopped = true;
    // On the queue the teardown is finished when stop() returns; from any other thread stop()
    // returns first and the teardown follows.
    if (queue->isCurrent()) {
        tearDown();
        return;
    }
    queue->async([self = shared_from_this()] { self->tearDown(); });
}

// Runs on the queue. A second run finds neither injector nor waiter, since both are cleared here,
// but stops the media and drops the connection again.
void MacSender::tearDown()
{
    if (inputInjector) {
        inputInjector->liftButton();
        inputInjector.reset();
    }
    cursorTimer.cancel();
    cursorImageTimer.cancel();
    if (media) {
        media->stop();
    }
    dropConnection();
    if (helloContinuation) {
        // The waiter is moved out and the member emptied before the cancel, so whatever the cancel
        // sets off finds no old waiter in the session.
        auto waiter = std::move(*helloContinuation);
        helloContinuation.reset();
        waiter.cancel();
    }
}

void MacSender::switchTransport(SenderTransport next)
{
    onQueue([next = std::move(next)](MacSender& self) mutable {
        if (self.stopped) {
            return;
        }
        // Must be read before `next` is moved into `transport`. Any transport other than USB is
        // logged as WiFi.
        const bool usb = std::holds_alternative<UsbTransport>(next);
        Log::write(fmt::format("switching {} to {}", self.endpointName, usb ? "USB" : "WiFi"));
        self.transport = std::move(next);
        // The old connection is marked down and the generation raised before dropping and
        // dialling, so the new dial already runs under the new state: with `dialGeneration` at 4,
        // it starts under 5.
        self.disconnectedSince = self.clock.now();
        self.connectionReady = false;
        ++self.dialGeneration;
        self.dropConnection();
        self.dial();
    });
}

void MacSender::serviceWithdrawn()
{
    onQueue([](MacSender& self) {
        // Tested on the queue, where the connection state is current. A session that has never
        // connected goes on dialling, and one with a ready connection ignores the missing service.
        if (!self.stopped && self.everConnected && !self.connectionReady) {
            self.reportGone("service withdrawn and connection down — receiver app is gone, ending session");
        }
    });
}

void MacSender::reconnectNow()
{
    onQueue([](MacSender& self) {
        if (self.stopped) {
            return;
        }
        Log::write("manual reconnect requested");
        // The outage is counted afresh from the request: one that had lasted 40 seconds starts
        // again at zero.
        self.disconnectedSince = self.clock.now();
        self.reconnect();
    });
}

Task<tl::expected<PhoneInfo, std::error_code>> MacSender::waitForHello()
{
    return helloWait(weak_from_this(), queue);
}

// Hops to the queue first, because the hello, the stop flag's teardown and the waiter are handled
// there. The parameters are held by value in the coroutine, so the queue outlives every
// suspension. `wait` is declared outside the if block so that the strong `self` is released before
// the final co_await.
Task<tl::expected<PhoneInfo, std::error_code>> MacSender::helloWait(std::weak_ptr<MacSender> weak,
                                                                     std::shared_ptr<Queue> queue)
{
    co_await resumeOn(*queue);
    std::optional<OneShot<PhoneInfo>::Awaiter> wait;
    if (auto self = weak.lock()) {
        // Looked at before `stopped`, so a hello that has already come is returned even after a
        // stop.
        if (self->lastHello) {
            co_return *self->lastHello;
        }
        if (self->stopped) {
            // stop() has already failed the waiters it found; a stopped session hears no hello.
            co_return tl::unexpected(cancellationError());
        }
        // A second waiter replaces the first, whose wait is then cancelled.
        self->helloContinuation.emplace();
        wait.emplace(self->helloContinuation->wait(*queue));
    } else {
        co_return tl::unexpected(cancellationError());
    }
    co_return co_await *wait;
}

void MacSender::setInputInjector(std::shared_ptr<RemoteInputSink> injector)
{
    onQueue([injector = std::move(injector)](MacSender& self) mutable { self.inputInjector = std::move(injector); });
}

// Always posts, even from the queue itself, so the work runs after the current task. The session
// is held only while the work runs; if it is gone by then, the work is dropped. The captures must
// be copyable, because std::function requires it.
void MacSender::onQueue(std::function<void(MacSender&)> work)
{
    queue->async([weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock()) {
            work(*self);
        }
    });
}

void MacSender::postStatus(std::string text)
{
    if (onStatus) {
        // The task carries its own copy of the callback and the text, so it can run after the
        // session is gone.
        mainQueue->async([callback = onStatus, text = std::move(text)] { callback(text); });
    }
}

void MacSender::postCallback(const std::function<void()>& callback)
{
    if (callback) {
        mainQueue->async(callback);
    }
}

void MacSender::reportGone(std::string_view logLine)
{
    // The flag is set before the callback is posted, so a repeated report ends here, and nothing
    // is reported after a stop.
    if (goneReported || stopped) {
        return;
    }
    goneReported = true;
    Log::write(logLine);
    postCallback(onDisconnected);
}

double MacSender::uptimeSeconds() const
{
    return toSeconds(clock.uptime());
}

} // namespace tarn
