#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/browser_receivers.h"
#include "platform/connection.h"
#include "platform/service_discovery.h"
#include "platform/usbmux_dialer.h"
#include "platform/wireless_keys.h"
#include "protocol/sender_transport.h"
#include "runtime/clock.h"
#include "runtime/queue.h"
#include "runtime/task.h"

namespace tarn {

// How long a session that has been connected keeps trying after it lost its connection.
inline constexpr std::chrono::seconds disconnectGrace{10};

// What a dialler reports to its session. Every call comes on the session's queue. Reports from
// the dialler's own handlers and timers stop once isStopped() is true; connectionDown also comes
// from inside the session's own calls (drop, switchTransport), stopped or not.
class DiallerOwner {
public:
    virtual ~DiallerOwner() = default;

    // True once the session has been stopped: nothing is dialled or reported any more.
    virtual bool isStopped() const = 0;
    // A status line for the user.
    virtual void reportStatus(std::string text) = 0;
    // `connection` is ready and is the session's connection until connectionDown.
    virtual void connectionReady(std::shared_ptr<Connection> connection) = 0;
    // The ready connection is no longer usable: it failed, was cancelled, dropped or replaced.
    // Comes once per connectionReady.
    virtual void connectionDown() = 0;
    // The receiver rejected our Wi-Fi key: the pairing code is wrong. receiverGone follows.
    virtual void pairingFailed() = 0;
    // The receiver is gone for good; `logLine` says why. May come more than once; the dialler
    // goes on redialling until the session stops.
    virtual void receiverGone(std::string_view logLine) = 0;
};

// Dials a session's receiver over its transport (TCP, TLS-PSK Wi-Fi, or USB through usbmuxd) and
// redials after drops; a browser page is waited for instead, since the page dials the sender. A DNS-SD service endpoint is resolved afresh at every dial, so a receiver
// that came back on another port is found; a resolve that fails is a failed dial. Redials: a network dial not ready after five seconds is redialled, a lost connection
// one second later. After a first connection, three refusals in a row or an outage longer than
// disconnectGrace mean the receiver is gone.
//
// Threads. Lives on the session's queue: every operation and query is called there, and every
// report is made there. Holds its owner weakly. Its timers, connection handlers and USB dial
// tasks hold the dialler weakly; dials carry `dialGeneration`, so the result of a superseded dial
// is ignored and a tunnel it brings is cancelled. Destroying the dialler cancels its timers.
// Make it with std::make_shared; the constructor does no work.
class Dialler final : public std::enable_shared_from_this<Dialler> {
public:
    struct Ports {
        std::shared_ptr<ConnectionFactory> connections; // required
        std::shared_ptr<UsbmuxDialer> usbmux; // null: every USB dial fails as not available
        std::shared_ptr<WirelessKeys> wirelessKeys; // null: Wi-Fi transports dial nothing
        std::shared_ptr<ServiceResolver> serviceResolver; // null: service endpoints dial nothing
        std::shared_ptr<BrowserReceivers> browserPages; // null: browser transports dial nothing
    };
    struct Setup {
        std::shared_ptr<Queue> queue; // the session's
        const Clock* clock = nullptr; // must outlive the dialler
        Ports ports;
        std::string endpointName;
        SenderTransport transport;
        bool awaitingWake = false; // the receiver is asleep until its first connection
    };

    Dialler(Setup setup, std::weak_ptr<DiallerOwner> owner);
    Dialler(const Dialler&) = delete;
    Dialler& operator=(const Dialler&) = delete;

    // Dials the current transport (a USB dial answers later). Replaces the current connection.
    void dial();
    // Drops the connection and dials again a second later. For a session that has connected this
    // is an outage: the first reconnect posts "Connection lost", one past the grace period
    // reports the receiver gone instead of redialling.
    void reconnect();
    // The owner's reconnect: the outage runs from now, and no "Connection lost" is posted.
    void reconnectNow();
    // Dials `next` at once; the outage runs from the switch.
    void switchTransport(SenderTransport next);
    // Cancels the connection without redialling (the session stops).
    void drop();

    bool isReady() const { return connectionReady; }
    bool hasEverConnected() const { return everConnected; }
    bool isAwaitingWake() const { return awaitingWake; }
    const SenderTransport& currentTransport() const { return transport; }
    // When the current outage began, for a session that has been connected; none while ready.
    std::optional<WallTime> outageSince() const;
    // The ready connection, or null.
    std::shared_ptr<Connection> readyConnection() const { return connectionReady ? connection : nullptr; }
    // True when `candidate` is still the connection (dialled or ready).
    bool isCurrent(const std::weak_ptr<Connection>& candidate) const;

private:
    static Task<void> usbDial(std::weak_ptr<Dialler> weak, std::shared_ptr<UsbmuxDialer> dialer,
                              std::shared_ptr<Queue> queue, UsbTransport usb, std::int64_t generation);
    void connect(const NetworkEndpoint& endpoint, std::optional<TlsPskParameters> tls);
    void resolveAndConnect(const ServiceEndpoint& service, std::optional<TlsPskParameters> tls);
    void resolved(std::int64_t generation, const ServiceEndpoint& service, tl::expected<HostPort, std::string> address,
                  std::optional<TlsPskParameters> tls);
    void connectTo(const HostPort& address, std::optional<TlsPskParameters> tls);
    void checkDial(const std::weak_ptr<Connection>& dialled, std::int64_t generation);
    void handleState(const std::weak_ptr<Connection>& source, bool wifi, ConnectionState state,
                     const std::optional<ConnectionError>& error);
    void handleFailure(bool wifi, const std::optional<ConnectionError>& error);
    // A connection that arrives established (a USB tunnel, a browser page's WebSocket): no ready
    // event and no dial check, only its failure or cancellation to come.
    void handleEstablishedState(const std::weak_ptr<Connection>& source, ConnectionState state,
                                const std::optional<ConnectionError>& error);
    void takeEstablished(std::shared_ptr<Connection> established);
    void awaitPage(const std::string& pageId);
    void usbDialFailed(std::int64_t generation, const UsbmuxDialer::Failure& failure);
    void becomeReady(const std::shared_ptr<Connection>& ready);
    void replaceConnection(std::shared_ptr<Connection> next);
    void markDown();
    void countRefusal();
    void postWaitingStatus();
    void postStatus(std::string text);
    void reportGone(std::string_view logLine);
    // The owner while it exists and has not stopped.
    std::shared_ptr<DiallerOwner> runningOwner() const;

    const std::shared_ptr<Queue> queue;
    const Clock& clock;
    const Ports ports;
    const std::string endpointName;
    const std::weak_ptr<DiallerOwner> owner;

    SenderTransport transport;
    bool awaitingWake;
    // The connection being dialled or in use; connectionReady once it is ready.
    std::shared_ptr<Connection> connection;
    bool connectionReady = false;
    bool everConnected = false;
    std::optional<WallTime> disconnectedSince;
    std::int64_t consecutiveRefusals = 0;
    static constexpr std::int64_t refusalsBeforeGivingUp = 3;
    std::int64_t dialGeneration = 0;
    Timer dialCheckTimer;
    Timer redialTimer;
    // The wait for a browser page to open its WebSocket; dropping it withdraws the wait.
    std::shared_ptr<void> pageWait;
};

} // namespace tarn
