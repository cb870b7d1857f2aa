#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarn {

class Queue;

// Where a connection goes: a host and port, or a Unix-domain stream socket.
struct HostPort {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const HostPort&) const = default;
};
struct UnixPath {
    std::string path;
    bool operator==(const UnixPath&) const = default;
};
using ConnectionEndpoint = std::variant<HostPort, UnixPath>;

// TLS 1.2 with one pre-shared key and its identity, cipher suite PSK-AES128-GCM-SHA256, no certificates.
struct TlsPskParameters {
    std::array<std::uint8_t, 32> key {};
    std::string identity;
};

enum class ConnectionState { setup, preparing, ready, waiting, failed, cancelled };

inline const char* text(ConnectionState state)
{
    switch (state) {
    case ConnectionState::setup: return "setup";
    case ConnectionState::preparing: return "preparing";
    case ConnectionState::ready: return "ready";
    case ConnectionState::waiting: return "waiting";
    case ConnectionState::failed: return "failed";
    case ConnectionState::cancelled: return "cancelled";
    }
    return "unknown";
}

// A failure as the connection reports it. POSIX errors carry errno values (ECONNREFUSED means the
// peer's host refused the connection); TLS errors mean the handshake or a record was rejected.
struct ConnectionError {
    enum class Domain { posix, tls, other };
    Domain domain = Domain::other;
    int code = 0;
    std::string description;

    bool isTls() const { return domain == Domain::tls; }
    bool isRefused() const { return domain == Domain::posix && code == ECONNREFUSED; }
};

// One stream connection. All handlers run on the queue given to the factory, one at a time.
// `send` may be called from any thread; sends are delivered in call order. Destroying the
// connection cancels it; handlers of a destroyed connection never run.
class Connection {
public:
    using StateHandler = std::function<void(ConnectionState, const std::optional<ConnectionError>&)>;
    // Exactly `length` bytes, or fewer with an error (end of stream is an error too).
    using ReceiveHandler = std::function<void(std::vector<std::byte>, const std::optional<ConnectionError>&)>;
    using SendHandler = std::function<void(const std::optional<ConnectionError>&)>;

    virtual ~Connection() = default;

    // Set before start. Called on every state change: preparing, then ready, waiting or failed, and
    // cancelled after cancel(). Failed and cancelled are final.
    virtual void setStateHandler(StateHandler handler) = 0;
    virtual void start() = 0;
    virtual void cancel() = 0;
    virtual ConnectionState state() const = 0;
    // One receive at a time.
    virtual void receive(std::size_t length, ReceiveHandler done) = 0;
    // `done` runs once the bytes were handed to the network, or with the error that stopped them.
    virtual void send(std::vector<std::byte> bytes, SendHandler done) = 0;
};

// Makes connections whose events run on `queue`. Called on any thread.
class ConnectionFactory {
public:
    virtual ~ConnectionFactory() = default;
    virtual std::shared_ptr<Connection> makeConnection(Queue& queue, ConnectionEndpoint endpoint,
                                                       std::optional<TlsPskParameters> tls) = 0;
};

} // namespace tarn
