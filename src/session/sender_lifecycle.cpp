// Sender: construction, start and stop, the owner's operations, and how reports reach the owner.

#include <utility>

#include "diagnostics/log.h"
#include "runtime/awaitables.h"
#include "session/sender.h"

namespace tarn {

std::shared_ptr<Sender> Sender::make(SenderTransport transport, std::string endpointName, CaptureMode mode,
                                     StreamQuality quality, std::uint32_t displaySerial, bool awaitingWake,
                                     SenderEnvironment environment)
{
    auto makeMedia = std::move(environment.makeMedia);
    Dialler::Ports ports{environment.connections, environment.usbmux, environment.wirelessKeys,
                         environment.serviceResolver, environment.browserPages};
    auto sender = std::make_shared<Sender>(Passkey{}, std::move(endpointName), mode, quality, std::move(environment));
    sender->displaySerial = displaySerial;
    sender->assemble(std::move(transport), awaitingWake, std::move(ports), makeMedia);
    return sender;
}

// environment.clock is dereferenced, so it must not be null. Without a stored preference the local
// cursor is on.
Sender::Sender(Passkey, std::string endpointName, CaptureMode mode, StreamQuality quality,
               SenderEnvironment environment)
    : mainQueue(std::move(environment.mainQueue)),
      clock(*environment.clock),
      wirelessKeys(std::move(environment.wirelessKeys)),
      focusedInput(std::move(environment.focusedInput)),
      probeQueue(std::move(environment.probeQueue)),
      screenAccess(std::move(environment.screenAccess)),
      cursorSource(std::move(environment.cursorSource)),
      queue(environment.makeQueue("sender.video")),
      endpointName(std::move(endpointName)),
      mode(mode),
      quality(quality),
      localCursor(environment.localCursorPreference.value_or(true))
{
}

// Does not call tearDown(); ending a session in order is the job of stop().
Sender::~Sender() = default;

// The collaborators report to the session, so they are made once it is shared. Each holds it
// weakly, through the port it reports to.
void Sender::assemble(SenderTransport transport, bool awaitingWake, Dialler::Ports ports,
                      const MediaPipelineFactory& makeMedia)
{
    // The port pointers made from this share the session's reference count, so a weak pointer
    // taken from them expires together with the session.
    const auto self = shared_from_this();
    dialler = std::make_shared<Dialler>(
        Dialler::Setup{queue, &clock, std::move(ports), endpointName, std::move(transport), awaitingWake},
        std::shared_ptr<DiallerOwner>(self, static_cast<DiallerOwner*>(this)));
    ticker = std::make_shared<LivenessTicker>(queue, clock,
                                              std::shared_ptr<LivenessOwner>(self, static_cast<LivenessOwner*>(this)));
    // Without a factory media stays null, and startSequence() then reports success with no video.
    // This has to come before VideoSender is made, which is given media.
    if (makeMedia) {
        media = makeMedia(self, queue, mode, quality, localCursor);
    }
    auto postStats = [weak = weak_from_this()](std::int64_t frames, double mbps) {
        // The callback is copied into the posted work, so the call on mainQueue does not need the
        // session to be alive.
        if (auto session = weak.lock(); session && session->onStats) {
            session->mainQueue->async([callback = session->onStats, frames, mbps] { callback(frames, mbps); });
        }
    };
    video = std::make_shared<VideoSender>(queue, clock, media, std::move(postStats));
    if (localCursor && cursorSource) {
        cursorOverlay = std::make_shared<CursorOverlay>(CursorOverlay::Ports{
            .source = cursorSource,
            .queue = queue,
            .connectionReady = [weak = weak_from_this()] {
                auto session = weak.lock();
                return session && session->dialler->isReady();
            },
            .send = [weak = weak_from_this()](std::string text) {
                if (auto session = weak.lock()) {
                    session->sendControl(text);
                }
            },
        });
    }
}

Task<tl::expected<void, std::error_code>> Sender::start()
{
    return startSequence(weak_from_this());
}

// The strong pointer ends with the if block, so a start that is waiting for media does not keep
// the session alive; pipeline keeps the media object itself. A session that is already gone counts
// as success, not as an error.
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
        self.dialler->dial();
        self.ticker->start();
    });
}

void Sender::stop()
{
    // Seen at once by work already queued; the teardown itself runs on the queue, which owns
    // the connection, the injector and the hello waiter. It holds the session until it has run,
    // so a held mouse button is always lifted.
    stopped = true;
    // On the queue the teardown is finished when stop() returns; from elsewhere it may still be
    // pending.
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
    if (cursorOverlay) {
        cursorOverlay->stop();
    }
    if (media) {
        media->stop();
    }
    dialler->drop();
    if (helloContinuation) {
        // Taken out and reset before cancel(), so code that resumes because of the cancellation
        // finds no old waiter and can register a new one without it being wiped here.
        auto waiter = std::move(*helloContinuation);
        helloContinuation.reset();
        waiter.cancel();
    }
}

void Sender::switchTransport(SenderTransport next)
{
    onQueue([next = std::move(next)](Sender& self) mutable {
        if (!self.stopped) {
            self.dialler->switchTransport(std::move(next));
        }
    });
}

// Ends the session only when it was connected once and is down now. A working connection outlives
// the withdrawn service, and a session that has never connected goes on trying.
void Sender::serviceWithdrawn()
{
    onQueue([](Sender& self) {
        if (!self.stopped && self.dialler->hasEverConnected() && !self.dialler->isReady()) {
            self.receiverGone("service withdrawn and connection down — receiver app is gone, ending session");
        }
    });
}

void Sender::reconnectNow()
{
    onQueue([](Sender& self) {
        if (!self.stopped) {
            self.dialler->reconnectNow();
        }
    });
}

Task<tl::expected<PhoneInfo, std::error_code>> Sender::waitForHello()
{
    return helloWait(weak_from_this(), queue);
}

// queue is passed separately so the switch to it works even if the session is gone. A hello
// already received is returned at once, even after stop(). wait is declared outside the block so
// that the session is released before the coroutine suspends on it.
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

// Null removes the injector after lifting its button; setting the same injector again leaves a
// held button alone.
void Sender::setInputInjector(std::shared_ptr<RemoteInputSink> injector)
{
    onQueue([injector = std::move(injector)](Sender& self) mutable {
        // A capture rebuild replaces the injector mid-gesture: the old one's button must not
        // stay pressed on the desktop.
        if (self.inputInjector && self.inputInjector != injector) {
            self.inputInjector->liftButton();
        }
        self.inputInjector = std::move(injector);
    });
}

// Posts even when called on the queue, so work does not overtake what is already queued. If the
// session is gone by then, the work is dropped; otherwise self keeps it alive until the work
// returns.
void Sender::onQueue(std::function<void(Sender&)> work)
{
    queue->async([weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock()) {
            work(*self);
        }
    });
}

// onStatus is copied when the status is posted, so replacing it later does not redirect texts
// already on their way. Without a callback the text is dropped.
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

double Sender::uptimeSeconds() const
{
    return toSeconds(clock.uptime());
}

} // namespace tarn
