// Sender: construction, start and stop, the owner's operations, and how reports reach the owner.

#include <utility>

#include <fmt/format.h>

#include "diagnostics/log.h"
#include "runtime/awaitables.h"
#include "session/sender.h"

namespace tarn {

namespace {

// "The distant past" for lastCaptureAt: long enough ago that every age test passes, and still
// far inside the range of WallTime's nanoseconds, so that differences cannot overflow.
constexpr WallTime distantPast{std::chrono::hours(-24 * 365 * 100)};

} // namespace

std::shared_ptr<Sender> Sender::make(SenderTransport transport, std::string endpointName, CaptureMode mode,
                                           StreamQuality quality, std::uint32_t displaySerial, bool awaitingWake,
                                           SenderEnvironment environment)
{
    auto makeMedia = std::move(environment.makeMedia);
    auto sender = std::make_shared<Sender>(Passkey{}, std::move(transport), std::move(endpointName), mode, quality,
                                              displaySerial, awaitingWake, std::move(environment));
    if (makeMedia) {
        sender->media = makeMedia(sender, sender->queue, sender->mode, sender->quality, sender->localCursor);
    }
    return sender;
}

Sender::Sender(Passkey, SenderTransport transport, std::string endpointName, CaptureMode mode,
                     StreamQuality quality, std::uint32_t displaySerial, bool awaitingWake,
                     SenderEnvironment environment)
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

Sender::~Sender() = default;

Task<tl::expected<void, std::error_code>> Sender::start()
{
    return startSequence(weak_from_this());
}

Task<tl::expected<void, std::error_code>> Sender::startSequence(std::weak_ptr<Sender> weak)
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

void Sender::beginStart()
{
    stopped = false;
    onQueue([](Sender& self) {
        self.dial();
        if (!self.monitorsStarted) {
            self.monitorsStarted = true;
            self.armTicks();
        }
    });
}

void Sender::stop()
{
    // Seen at once by work already queued; the teardown itself runs on the queue, which owns
    // the connection, the injector and the hello waiter. It holds the session until it has run,
    // so a held mouse button is always lifted.
    stopped = true;
    if (queue->isCurrent()) {
        tearDown();
        return;
    }
    queue->async([self = shared_from_this()] { self->tearDown(); });
}

void Sender::tearDown()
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
        auto waiter = std::move(*helloContinuation);
        helloContinuation.reset();
        waiter.cancel();
    }
}

void Sender::switchTransport(SenderTransport next)
{
    onQueue([next = std::move(next)](Sender& self) mutable {
        if (self.stopped) {
            return;
        }
        const bool usb = std::holds_alternative<UsbTransport>(next);
        Log::write(fmt::format("switching {} to {}", self.endpointName, usb ? "USB" : "WiFi"));
        self.transport = std::move(next);
        self.disconnectedSince = self.clock.now();
        self.connectionReady = false;
        ++self.dialGeneration;
        self.dropConnection();
        self.dial();
    });
}

void Sender::serviceWithdrawn()
{
    onQueue([](Sender& self) {
        if (!self.stopped && self.everConnected && !self.connectionReady) {
            self.reportGone("service withdrawn and connection down — receiver app is gone, ending session");
        }
    });
}

void Sender::reconnectNow()
{
    onQueue([](Sender& self) {
        if (self.stopped) {
            return;
        }
        Log::write("manual reconnect requested");
        self.disconnectedSince = self.clock.now();
        self.reconnect();
    });
}

Task<tl::expected<PhoneInfo, std::error_code>> Sender::waitForHello()
{
    return helloWait(weak_from_this(), queue);
}

Task<tl::expected<PhoneInfo, std::error_code>> Sender::helloWait(std::weak_ptr<Sender> weak,
                                                                     std::shared_ptr<Queue> queue)
{
    co_await resumeOn(*queue);
    std::optional<OneShot<PhoneInfo>::Awaiter> wait;
    if (auto self = weak.lock()) {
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

void Sender::setInputInjector(std::shared_ptr<RemoteInputSink> injector)
{
    onQueue([injector = std::move(injector)](Sender& self) mutable { self.inputInjector = std::move(injector); });
}

void Sender::onQueue(std::function<void(Sender&)> work)
{
    queue->async([weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock()) {
            work(*self);
        }
    });
}

void Sender::postStatus(std::string text)
{
    if (onStatus) {
        mainQueue->async([callback = onStatus, text = std::move(text)] { callback(text); });
    }
}

void Sender::postCallback(const std::function<void()>& callback)
{
    if (callback) {
        mainQueue->async(callback);
    }
}

void Sender::reportGone(std::string_view logLine)
{
    if (goneReported || stopped) {
        return;
    }
    goneReported = true;
    Log::write(logLine);
    postCallback(onDisconnected);
}

double Sender::uptimeSeconds() const
{
    return toSeconds(clock.uptime());
}

} // namespace tarn
