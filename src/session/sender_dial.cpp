// Sender: dialling per transport, connection states, the ready procedure, refusals, the
// reconnect with its grace period, and the receive loop.

#include <utility>

#include <fmt/format.h>

#include "diagnostics/log.h"
#include "runtime/awaitables.h"
#include "protocol/framing.h"
#include "session/sender.h"

namespace tarn {

namespace {

using namespace std::chrono_literals;

// Opens a connection to the receiver over Wi-Fi, TCP or USB, redials when it is lost, and reads
// the receiver's frames. dial() picks the transport; connect() or the usbDial() coroutine leads to
// a new object in connection, and becomeReady() starts the read loop on it. Ordinary losses go to
// reconnect(), which drops the connection and runs dial() again after a pause, until the grace
// period or the refusal limit reports the receiver gone. Late events are filtered in two ways:
// isCurrent() compares the connection object, and dialGeneration marks timers and USB dials that
// have been overtaken.
constexpr auto dialCheckDelay = 5s;
// A refusal can come back at once; without this pause a closed port would be dialled in a tight
// loop.
constexpr auto redialDelay = 1s;

std::string describe(const std::optional<ConnectionError>& error)
{
    return error ? error->description : std::string("unknown error");
}

} // namespace

void Sender::dial()
{
    if (stopped) {
        return;
    }
    if (const auto* wifi = std::get_if<WifiTransport>(&transport)) {
        // A missing key store and a key that cannot be made both leave tls empty. Passing that on
        // would make connect() dial without TLS, as the TCP branch does on purpose, so this branch
        // gives up instead.
        auto tls = wirelessKeys ? wirelessKeys->tlsParameters(wifi->code, wifi->identity) : std::nullopt;
        if (!tls) {
            Log::write(fmt::format("no wireless key could be made for {} — nothing dialled", endpointName));
            return;
        }
        connect(wifi->endpoint, std::move(tls));
    } else if (const auto* tcp = std::get_if<TcpTransport>(&transport)) {
        connect(tcp->endpoint, std::nullopt);
    } else {
        // No connection object exists while a USB dial runs, so the number identifies it. If dial
        // 4 is still running when this makes it 5, the tunnel from 4 no longer matches and is
        // cancelled.
        const auto generation = ++dialGeneration;
        spawn(*queue, usbDial(weak_from_this(), usbmux, queue, std::get<UsbTransport>(transport), generation));
    }
}

void Sender::connect(const NetworkEndpoint& endpoint, std::optional<TlsPskParameters> tls)
{
    const auto* address = std::get_if<HostPortEndpoint>(&endpoint);
    if (address == nullptr) {
        // A DNS-SD service has to be resolved to an address first, which this build cannot do.
        Log::write(fmt::format("cannot dial service {}: DNS-SD resolving is not available — nothing dialled",
                               tarn::describe(endpoint)));
        return;
    }
    const bool wifi = tls.has_value();
    auto dialled = connections->makeConnection(*queue, HostPort{address->host, address->port}, std::move(tls));
    std::shared_ptr<Connection> previous;
    {
        std::lock_guard lock(pipelineLock);
        // Swapped before start(), so the first state events already pass isCurrent(), and before
        // cancel(), so the old connection's events fail it. cancel() waits until the lock is
        // released, so nothing it triggers runs with pipelineLock held.
        previous = std::exchange(connection, dialled);
    }
    if (previous) {
        previous->cancel();
    }

    const std::weak_ptr<Connection> source = dialled;
    const auto generation = dialGeneration;
    dialCheckTimer = queue->asyncAfter(dialCheckDelay, [weak = weak_from_this(), source, generation] {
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

// Catches a dial that hangs without reporting a failure. A connection still preparing 5 s after
// connect() is dropped by reconnect(), and dial() runs again at about 6 s. If reconnect() ran in
// the meantime, the generation differs and this timer does nothing.
void Sender::checkDial(const std::weak_ptr<Connection>& dialled, std::int64_t generation)
{
    if (generation != dialGeneration || stopped || !isCurrent(dialled)) {
        return;
    }
    const ConnectionState state = connection->state();
    if (state != ConnectionState::ready) {
        Log::write(fmt::format("dial timed out in {} — redialing", text(state)));
        reconnect();
    }
}

void Sender::handleState(const std::weak_ptr<Connection>& source, bool wifi, ConnectionState state,
                            const std::optional<ConnectionError>& error)
{
    // After stop() the connection is about to be cancelled; its late events change nothing.
    if (stopped || !isCurrent(source)) {
        return;
    }
    switch (state) {
    case ConnectionState::ready:
        becomeReady(connection);
        return;
    case ConnectionState::waiting:
        Log::write(fmt::format("connection waiting: {} — will retry", describe(error)));
        // The waiting connection is not left to recover by itself: reconnect() replaces it, so the
        // grace period applies here too.
        connectionReady = false;
        postWaitingStatus();
        reconnect();
        return;
    case ConnectionState::failed:
        Log::write("connection failed: " + describe(error));
        // A TLS error points to a wrong key only on Wi-Fi. A failure without an error object is
        // treated as an ordinary loss and redialled.
        if (!wifi || !error || !error->isTls()) {
            connectionReady = false;
            if (error && error->isRefused()) {
                countRefusal();
            }
            reconnect();
            return;
        }
        // The receiver rejected our pre-shared key: the pairing code is wrong. Redialling with
        // the same key cannot help; the owner reopens pairing. The pending dial check would
        // otherwise find this failed connection not ready and redial it.
        dialCheckTimer.cancel();
        postCallback(onPairingFailure);
        reportGone("wireless authentication failed");
        return;
    case ConnectionState::cancelled:
        connectionReady = false;
        return;
    case ConnectionState::setup:
    case ConnectionState::preparing:
        return;
    }
}

// Holds the session weakly and takes the rest as parameters, which live in the coroutine frame, so
// the session can go away during the dial. Without a dialer the preset failure stands and is
// handled like a real one, redial included.
Task<void> Sender::usbDial(std::weak_ptr<Sender> weak, std::shared_ptr<UsbmuxDialer> dialer,
                              std::shared_ptr<Queue> queue, UsbTransport usb, std::int64_t generation)
{
    UsbmuxDialer::Result result = tl::unexpected(UsbmuxDialer::Failure::other("usbmuxd client not available yet"));
    if (dialer) {
        result = co_await dialer->connect(usb.udid, usb.port, *queue);
    }
    co_await resumeOn(*queue);
    auto self = weak.lock();
    if (!result) {
        if (self) {
            self->usbDialFailed(generation, result.error());
        }
        co_return;
    }
    if (self && generation == self->dialGeneration && !self->stopped) {
        self->usbConnected(std::move(*result));
        co_return;
    }
    // Made for a dial that has been superseded (a newer dial, a transport switch, stop): nobody
    // wants this tunnel.
    (*result)->cancel();
}

// The tunnel is already open here, so there is no start(), dial check or ready event to wait for;
// becomeReady() is called directly.
void Sender::usbConnected(std::shared_ptr<Connection> established)
{
    std::shared_ptr<Connection> previous;
    {
        std::lock_guard lock(pipelineLock);
        previous = std::exchange(connection, established);
    }
    if (previous) {
        previous->cancel();
    }
    const std::weak_ptr<Connection> source = established;
    established->setStateHandler([weak = weak_from_this(), source](ConnectionState state,
                                                                   const std::optional<ConnectionError>& error) {
        if (auto self = weak.lock()) {
            self->handleUsbState(source, state, error);
        }
    });
    becomeReady(established);
}

void Sender::handleUsbState(const std::weak_ptr<Connection>& source, ConnectionState state,
                               const std::optional<ConnectionError>& error)
{
    // A tunnel we already dropped reports its cancellation late; it must not touch the
    // connection that replaced it.
    if (stopped || !isCurrent(source)) {
        return;
    }
    if (state == ConnectionState::failed) {
        Log::write("usb connection failed: " + describe(error));
        connectionReady = false;
        reconnect();
    } else if (state == ConnectionState::cancelled) {
        connectionReady = false;
    }
}

void Sender::usbDialFailed(std::int64_t generation, const UsbmuxDialer::Failure& failure)
{
    if (generation != dialGeneration || stopped) {
        return;
    }
    switch (failure.kind) {
    case UsbmuxDialer::Failure::Kind::refused:
        // Only a refusal counts towards giving up early. A missing device or another failure is
        // limited by the grace period in reconnect() alone.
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
    reconnect();
}

// Common end of a successful dial on each transport. Clearing disconnectedSince gives the next
// loss a full grace period. needsKeyframe is set because a receiver joining mid-stream cannot
// decode frames that build on earlier ones.
void Sender::becomeReady(const std::shared_ptr<Connection>& ready)
{
    Log::write("connection ready to " + endpointName);
    connectionReady = true;
    everConnected = true;
    awaitingWake = false;
    consecutiveRefusals = 0;
    disconnectedSince.reset();
    needsKeyframe = true;
    lastCursorPNGHash = 0;
    lastCursorSent = CursorSample{};
    // Restarts the silence count. After an 8 s outage the old time would exceed the watchdog's 5 s
    // limit, and its next tick would drop the fresh connection.
    lastReceived = clock.now();
    receiveHeader(ready);
    const bool permitted = !screenAccess || screenAccess->preflightScreenCapture();
    postStatus(permitted ? "Connected to " + endpointName
                         : std::string("Screen Recording permission needed — see Permissions below"));
}

// Refusals before the first successful connection are not counted, so a receiver that is not
// running yet can be dialled without limit. Other failures do not reset the count: refusal,
// timeout, refusal makes two.
void Sender::countRefusal()
{
    if (!everConnected || stopped) {
        return;
    }
    ++consecutiveRefusals;
    if (consecutiveRefusals >= refusalsBeforeGivingUp) {
        reportGone(fmt::format("dial refused {}x — receiver app is gone, ending session", consecutiveRefusals));
    }
}

// The grace period runs from the first call after a working connection, since disconnectedSince is
// set once and later calls only compare against it. With a grace of 10 s, a call at exactly 10 s
// still redials and the next one after that gives up. Before the first connection there is no time
// limit.
void Sender::reconnect()
{
    if (stopped) {
        return;
    }
    if (everConnected) {
        const WallTime now = clock.now();
        if (!disconnectedSince) {
            disconnectedSince = now;
            postStatus(fmt::format("Connection lost — retrying for {}s…", static_cast<int>(disconnectGraceSeconds)));
        } else if (now - *disconnectedSince > fromSeconds(disconnectGraceSeconds)) {
            reportGone("device gone for >10s — ending session");
            return;
        }
    }
    connectionReady = false;
    // Disarms the pending dial check, a USB dial under way and any earlier redial timer, so two
    // quick calls lead to one redial.
    const auto generation = ++dialGeneration;
    dropConnection();
    redialTimer = queue->asyncAfter(redialDelay, [weak = weak_from_this(), generation] {
        auto self = weak.lock();
        if (self && generation == self->dialGeneration && !self->stopped) {
            self->dial();
        }
    });
}

void Sender::dropConnection()
{
    std::shared_ptr<Connection> previous;
    {
        // Outputs still due for the old connection must not hold back the new one.
        std::lock_guard lock(pipelineLock);
        previous = std::exchange(connection, nullptr);
        pendingSends = 0;
        pendingEncodes = 0;
    }
    if (previous) {
        previous->cancel();
    }
}

void Sender::postWaitingStatus()
{
    postStatus(awaitingWake ? endpointName + " is asleep — reconnects when it wakes…"
                            : "Waiting for receiver at " + endpointName + "…");
}

// The null test matters: after dropConnection() connection is null, and an expired source also
// locks to null, so a bare comparison would accept a dead connection.
bool Sender::isCurrent(const std::weak_ptr<Connection>& source) const
{
    const auto candidate = source.lock();
    return candidate && candidate == connection;
}

// One round of the read loop: a fixed-size header, then its payload, then the next header, each
// read issued when the one before completes. An error or short read ends the loop without
// redialling; that is left to the state handlers and the watchdog.
void Sender::receiveHeader(const std::shared_ptr<Connection>& source)
{
    source->receive(frameHeaderSize, [weak = weak_from_this(), from = std::weak_ptr<Connection>(source)](
                                         Bytes header, const std::optional<ConnectionError>& error) {
        auto self = weak.lock();
        if (!self || self->stopped || !self->isCurrent(from) || error || header.size() != frameHeaderSize) {
            return;
        }
        const auto length = receiverPayloadLength(std::span<const std::byte, frameHeaderSize>(header.data(), frameHeaderSize));
        if (!length) {
            return; // a corrupt or hostile stream: stop reading, the watchdog notices the silence
        }
        self->receivePayload(self->connection, *length);
    });
}

void Sender::receivePayload(const std::shared_ptr<Connection>& source, std::uint32_t length)
{
    source->receive(length, [weak = weak_from_this(), from = std::weak_ptr<Connection>(source), length](
                                Bytes payload, const std::optional<ConnectionError>& error) {
        auto self = weak.lock();
        if (!self || self->stopped || !self->isCurrent(from) || error || payload.size() != length) {
            return;
        }
        self->handleControl(payload);
        // Tested again in case handling the message stopped the session or replaced the
        // connection. Otherwise this loop would go on reading from the new connection beside that
        // connection's own loop.
        if (!self->stopped && self->isCurrent(from)) {
            self->receiveHeader(self->connection);
        }
    });
}

} // namespace tarn
