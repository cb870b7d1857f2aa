/*
 * Turns the session's transport into one current connection and starts over when that connection
 * is lost. dial() picks the route: network endpoints pass through connect, and for services a
 * resolve, to connectTo, which waits for a ready event, while USB tunnels and browser pages arrive
 * established through takeEstablished. Both routes succeed in becomeReady. Most failures lead to
 * reconnect, which drops the connection and arms a timer that leads back to dial(). Late results
 * are filtered in two ways: dialGeneration marks work that has no connection yet, and isCurrent
 * checks events that come from a connection.
 */
#include "session/dialler.h"

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "diagnostics/log.h"
#include "runtime/awaitables.h"

namespace tarn {

namespace {

using namespace std::chrono_literals;

// Counted from connectTo, so the time a service resolve takes is not included. With redialDelay,
// an address that stays silent is tried about every six seconds.
constexpr auto dialCheckDelay = 5s;
constexpr auto redialDelay = 1s;

std::string describe(const std::optional<ConnectionError>& error)
{
    return error ? error->description : std::string("unknown error");
}

} // namespace

// setup.clock is dereferenced here and must not be null. Nothing is dialled yet because
// weak_from_this() yields a usable pointer only once a shared_ptr owns the object.
Dialler::Dialler(Setup setup, std::weak_ptr<DiallerOwner> owner)
    : queue(std::move(setup.queue)),
      clock(*setup.clock),
      ports(std::move(setup.ports)),
      endpointName(std::move(setup.endpointName)),
      owner(std::move(owner)),
      transport(std::move(setup.transport)),
      awaitingWake(setup.awaitingWake)
{
}

void Dialler::dial()
{
    // A redial timer that fires after a stop ends here, since its own check looks only at the
    // generation.
    if (!runningOwner()) {
        return;
    }
    if (const auto* wifi = std::get_if<WifiTransport>(&transport)) {
        auto tls = ports.wirelessKeys ? ports.wirelessKeys->tlsParameters(wifi->code, wifi->identity) : std::nullopt;
        // Without a key no redial is armed either; the next attempt needs another call from
        // outside.
        if (!tls) {
            Log::write(fmt::format("no wireless key could be made for {} — nothing dialled", endpointName));
            return;
        }
        connect(wifi->endpoint, std::move(tls));
    } else if (const auto* tcp = std::get_if<TcpTransport>(&transport)) {
        connect(tcp->endpoint, std::nullopt);
    } else if (const auto* browser = std::get_if<BrowserTransport>(&transport)) {
        awaitPage(browser->pageId);
    } else {
        // The task gets copies of what it needs, so a transport switch during the dial cannot
        // change the device or port it is using.
        const auto generation = ++dialGeneration;
        spawn(*queue, usbDial(weak_from_this(), ports.usbmux, queue, std::get<UsbTransport>(transport), generation));
    }
}

void Dialler::connect(const NetworkEndpoint& endpoint, std::optional<TlsPskParameters> tls)
{
    if (const auto* service = std::get_if<ServiceEndpoint>(&endpoint)) {
        resolveAndConnect(*service, std::move(tls));
        return;
    }
    const auto& address = std::get<HostPortEndpoint>(endpoint);
    connectTo(HostPort{address.host, address.port}, std::move(tls));
}

void Dialler::resolveAndConnect(const ServiceEndpoint& service, std::optional<TlsPskParameters> tls)
{
    if (!ports.serviceResolver) {
        Log::write(fmt::format("cannot dial service {}: DNS-SD resolving is not available — nothing dialled",
                               service.name));
        return;
    }
    // A newer dial, a switch or a stop while this resolves makes its answer stale.
    const auto generation = ++dialGeneration;
    // Any connection already in place stays until connectTo replaces it; the resolve alone touches
    // nothing.
    ports.serviceResolver->resolve(
        DnsSdService{service.name, service.type, service.domain, service.interfaceIndex}, queue,
        [weak = weak_from_this(), generation, service, tls = std::move(tls)](tl::expected<HostPort, std::string> address) {
            if (auto self = weak.lock()) {
                self->resolved(generation, service, std::move(address), tls);
            }
        });
}

void Dialler::resolved(std::int64_t generation, const ServiceEndpoint& service,
                       tl::expected<HostPort, std::string> address, std::optional<TlsPskParameters> tls)
{
    if (generation != dialGeneration || !runningOwner()) {
        return;
    }
    if (!address) {
        Log::write(fmt::format("could not resolve service {}: {} — redialing", service.name, address.error()));
        // Goes through the normal redial path, so the service is resolved again a second later and
        // the grace period still applies.
        reconnect();
        return;
    }
    connectTo(*address, std::move(tls));
}

void Dialler::connectTo(const HostPort& address, std::optional<TlsPskParameters> tls)
{
    // Kept for handleFailure: only on a dial that used a key does a TLS error mean a wrong pairing
    // code.
    const bool wifi = tls.has_value();
    auto dialled = ports.connections->makeConnection(*queue, address, std::move(tls));
    // Made current before the handler is set and the dial starts, because handleState ignores
    // events from a connection that is not current.
    replaceConnection(dialled);

    // The handler belongs to the connection itself, so a strong capture there would keep the
    // connection alive through its own handler.
    const std::weak_ptr<Connection> source = dialled;
    dialCheckTimer = queue->asyncAfter(dialCheckDelay, [weak = weak_from_this(), source, generation = dialGeneration] {
        if (auto self = weak.lock()) {
            self->checkDial(source, generation);
        }
    });
    dialled->setStateHandler([weak = weak_from_this(), source, wifi](ConnectionState state,
                                                                     const std::optional<ConnectionError>& error) {
        if (auto self = weak.lock()) {
            self->handleState(source, wifi, state, error);
        }
    });
    dialled->start();
}

void Dialler::checkDial(const std::weak_ptr<Connection>& dialled, std::int64_t generation)
{
    // A plain TCP dial does not advance the generation itself, so isCurrent is needed to tell two
    // such dials apart. It also guarantees that connection is not null below.
    if (generation != dialGeneration || !runningOwner() || !isCurrent(dialled)) {
        return;
    }
    const ConnectionState state = connection->state();
    if (state != ConnectionState::ready) {
        Log::write(fmt::format("dial timed out in {} — redialing", text(state)));
        reconnect();
    }
}

void Dialler::handleState(const std::weak_ptr<Connection>& source, bool wifi, ConnectionState state,
                          const std::optional<ConnectionError>& error)
{
    // After a stop the connection is about to be cancelled; its late events change nothing.
    if (!runningOwner() || !isCurrent(source)) {
        return;
    }
    switch (state) {
    case ConnectionState::ready:
        becomeReady(connection);
        return;
    case ConnectionState::waiting:
        Log::write(fmt::format("connection waiting: {} — will retry", describe(error)));
        markDown();
        // On the first loss after a successful connection, reconnect posts "Connection lost" right
        // after this line and so has the last word.
        postWaitingStatus();
        reconnect();
        return;
    case ConnectionState::failed:
        Log::write("connection failed: " + describe(error));
        handleFailure(wifi, error);
        return;
    // Only a cancellation of the current connection gets this far, since replaceConnection swaps
    // before it cancels. It marks the connection down but starts no redial.
    case ConnectionState::cancelled:
        markDown();
        return;
    // Nothing to do while the dial makes progress; one that gets stuck here is caught by
    // checkDial.
    case ConnectionState::setup:
    case ConnectionState::preparing:
        return;
    }
}

void Dialler::handleFailure(bool wifi, const std::optional<ConnectionError>& error)
{
    if (!wifi || !error || !error->isTls()) {
        markDown();
        // Counted before the redial: the third refusal may make the owner stop the session, and
        // reconnect then finds no running owner and does nothing.
        if (error && error->isRefused()) {
            countRefusal();
        }
        reconnect();
        return;
    }
    // The receiver rejected our pre-shared key: the pairing code is wrong. Redialling with the
    // same key cannot help; the owner reopens pairing. The pending dial check would otherwise
    // find this failed connection not ready and redial it.
    dialCheckTimer.cancel();
    if (auto session = runningOwner()) {
        session->pairingFailed();
    }
    reportGone("wireless authentication failed");
}

Task<void> Dialler::usbDial(std::weak_ptr<Dialler> weak, std::shared_ptr<UsbmuxDialer> dialer,
                            std::shared_ptr<Queue> queue, UsbTransport usb, std::int64_t generation)
{
    // Stands as the answer when there is no dialer, so that case takes the same failure and redial
    // path as a real dial.
    UsbmuxDialer::Result result = tl::unexpected(UsbmuxDialer::Failure::other("usbmuxd client not available yet"));
    if (dialer) {
        result = co_await dialer->connect(usb.udid, usb.port, *queue);
    }
    // The dialler's state may be touched only on the session's queue. The weak pointer is locked
    // after this point, so a pending dial does not keep the dialler alive.
    co_await resumeOn(*queue);
    auto self = weak.lock();
    if (!result) {
        if (self) {
            self->usbDialFailed(generation, result.error());
        }
        co_return;
    }
    if (self && generation == self->dialGeneration && self->runningOwner()) {
        self->takeEstablished(std::move(*result));
        co_return;
    }
    // Made for a dial that has been superseded (a newer dial, a transport switch, a stop): nobody
    // wants this tunnel.
    (*result)->cancel();
}

void Dialler::awaitPage(const std::string& pageId)
{
    if (!ports.browserPages) {
        Log::write(fmt::format("cannot wait for page {}: browser receivers are off — nothing dialled", endpointName));
        return;
    }
    // The page dials us: the wait lasts until it comes, is superseded or the session stops. An
    // outage meanwhile is ended by the watchdog once it outlasts the grace period.
    const auto generation = ++dialGeneration;
    // After a first connection the status is left alone, so a "Connection lost" line from
    // reconnect is not overwritten at each new wait.
    if (!everConnected) {
        postWaitingStatus();
    }
    pageWait = ports.browserPages->awaitPage(queue, pageId, [weak = weak_from_this(), generation](std::shared_ptr<Connection> page) {
        auto self = weak.lock();
        if (self && generation == self->dialGeneration && self->runningOwner()) {
            self->pageWait.reset();
            self->takeEstablished(std::move(page));
            return;
        }
        page->cancel();
    });
}

void Dialler::takeEstablished(std::shared_ptr<Connection> established)
{
    replaceConnection(established);
    const std::weak_ptr<Connection> source = established;
    established->setStateHandler([weak = weak_from_this(), source](ConnectionState state,
                                                                   const std::optional<ConnectionError>& error) {
        if (auto self = weak.lock()) {
            self->handleEstablishedState(source, state, error);
        }
    });
    // No ready event is relied on for an established connection, so readiness is declared here,
    // after the handler is in place to catch a later failure.
    becomeReady(established);
}

void Dialler::handleEstablishedState(const std::weak_ptr<Connection>& source, ConnectionState state,
                                     const std::optional<ConnectionError>& error)
{
    // A tunnel we already dropped reports its cancellation late; it must not touch the
    // connection that replaced it.
    if (!runningOwner() || !isCurrent(source)) {
        return;
    }
    if (state == ConnectionState::failed) {
        Log::write((std::holds_alternative<BrowserTransport>(transport) ? "page connection failed: "
                                                                        : "usb connection failed: ") +
                   describe(error));
        markDown();
        reconnect();
    } else if (state == ConnectionState::cancelled) {
        markDown();
    }
}

void Dialler::usbDialFailed(std::int64_t generation, const UsbmuxDialer::Failure& failure)
{
    if (generation != dialGeneration || !runningOwner()) {
        return;
    }
    switch (failure.kind) {
    case UsbmuxDialer::Failure::Kind::refused:
        // Has an effect only after a first connection; before that, refusals are retried without
        // limit.
        countRefusal();
        if (awaitingWake) {
            postWaitingStatus();
        } else {
            postStatus("已找到设备，请在设备上打开 Tarn Display…");
        }
        break;
    case UsbmuxDialer::Failure::Kind::noDevice:
        postStatus("Waiting for a USB device — plug in the iPhone or iPad…");
        break;
    case UsbmuxDialer::Failure::Kind::other:
        Log::write("usb dial failed: " + failure.description);
        postStatus("USB connection failed: " + failure.description);
        break;
    }
    // Every kind of failure is retried, so a device plugged in later is found by the next dial,
    // about a second apart.
    reconnect();
}

void Dialler::becomeReady(const std::shared_ptr<Connection>& ready)
{
    Log::write("connection ready to " + endpointName);
    // All state is updated before the owner is told, so isReady() and readyConnection() already
    // give the new answer inside its callback.
    connectionReady = true;
    everConnected = true;
    awaitingWake = false;
    consecutiveRefusals = 0;
    disconnectedSince.reset();
    if (auto session = runningOwner()) {
        session->connectionReady(ready);
    }
}

void Dialler::countRefusal()
{
    if (!everConnected || !runningOwner()) {
        return;
    }
    ++consecutiveRefusals;
    // Refusals one and two only count; the third reports, and so does each further one until
    // becomeReady resets the counter.
    if (consecutiveRefusals >= refusalsBeforeGivingUp) {
        reportGone(fmt::format("dial refused {}x — receiver app is gone, ending session", consecutiveRefusals));
    }
}

void Dialler::reconnect()
{
    if (!runningOwner()) {
        return;
    }
    if (everConnected) {
        const WallTime now = clock.now();
        if (!disconnectedSince) {
            disconnectedSince = now;
            // The comparison is strict: an outage that began at 0 s is still redialled at exactly
            // 10 s, and the first reconnect after that reports the receiver gone.
            postStatus(fmt::format("Connection lost — retrying for {}s…", disconnectGrace.count()));
        } else if (now - *disconnectedSince > disconnectGrace) {
            reportGone("device gone for >10s — ending session");
            return;
        }
    }
    // Makes pending resolves, USB dials and older redial timers stale. If this call moves the
    // generation from 4 to 5 and switchTransport then makes it 6, the timer holding 5 does
    // nothing.
    const auto generation = ++dialGeneration;
    drop();
    redialTimer = queue->asyncAfter(redialDelay, [weak = weak_from_this(), generation] {
        auto self = weak.lock();
        if (self && generation == self->dialGeneration) {
            self->dial();
        }
    });
}

void Dialler::reconnectNow()
{
    Log::write("manual reconnect requested");
    // Setting the start beforehand makes reconnect see an outage of about zero seconds already
    // under way, which skips its message and gives the full grace period again.
    disconnectedSince = clock.now();
    reconnect();
}

void Dialler::switchTransport(SenderTransport next)
{
    const bool usb = std::holds_alternative<UsbTransport>(next);
    const bool page = std::holds_alternative<BrowserTransport>(next);
    Log::write(fmt::format("switching {} to {}", endpointName, usb ? "USB" : page ? "Browser" : "WiFi"));
    transport = std::move(next);
    disconnectedSince = clock.now();
    // Needed although some routes in dial() advance the generation themselves: a plain TCP dial
    // does not, and an armed redial timer would otherwise dial a second time.
    ++dialGeneration;
    drop();
    dial();
}

void Dialler::drop()
{
    pageWait.reset();
    replaceConnection(nullptr);
}

void Dialler::replaceConnection(std::shared_ptr<Connection> next)
{
    // The swap comes first, so when the owner hears of the loss, or the old connection reports its
    // cancellation, the old one is no longer current.
    auto previous = std::exchange(connection, std::move(next));
    markDown();
    if (previous) {
        previous->cancel();
    }
}

void Dialler::markDown()
{
    // The exchange lets only the first call after a ready connection report, so a failure followed
    // by a drop gives one connectionDown.
    if (!std::exchange(connectionReady, false)) {
        return;
    }
    // Locks the owner without asking whether it has stopped, because the drop made during a stop
    // must still report the loss.
    if (auto session = owner.lock()) {
        session->connectionDown();
    }
}

std::optional<WallTime> Dialler::outageSince() const
{
    if (!everConnected || connectionReady) {
        return std::nullopt;
    }
    // Can be empty even while down: a cancelled connection is marked down without reconnect, which
    // is what records the start.
    return disconnectedSince;
}

bool Dialler::isCurrent(const std::weak_ptr<Connection>& candidate) const
{
    const auto current = candidate.lock();
    // The null test matters: an expired candidate would otherwise equal an empty connection and
    // pass as current.
    return current && current == connection;
}

void Dialler::postWaitingStatus()
{
    postStatus(awaitingWake ? endpointName + " is asleep — reconnects when it wakes…"
                            : "Waiting for receiver at " + endpointName + "…");
}

void Dialler::postStatus(std::string text)
{
    if (auto session = owner.lock()) {
        session->reportStatus(std::move(text));
    }
}

void Dialler::reportGone(std::string_view logLine)
{
    // No check for a stop here: after pairingFailed this report still arrives, even if the owner
    // stopped itself in that call.
    if (auto session = owner.lock()) {
        session->receiverGone(logLine);
    }
}

std::shared_ptr<DiallerOwner> Dialler::runningOwner() const
{
    auto session = owner.lock();
    return session && !session->isStopped() ? session : nullptr;
}

} // namespace tarn
