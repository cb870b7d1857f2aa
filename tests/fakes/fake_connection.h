#pragma once

#include <cerrno>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/connection.h"
#include "runtime/queue.h"
#include "protocol/bytes.h"

namespace tarn::testing {

inline ConnectionError refusedError()
{
    return {ConnectionError::Domain::posix, ECONNREFUSED, "Connection refused"};
}
inline ConnectionError resetError()
{
    return {ConnectionError::Domain::posix, ECONNRESET, "Connection reset by peer"};
}
inline ConnectionError unreachableError()
{
    return {ConnectionError::Domain::posix, ENETUNREACH, "Network is unreachable"};
}
inline ConnectionError tlsError()
{
    return {ConnectionError::Domain::tls, 0, "tlsv1 alert decrypt error"};
}

// A connection whose life the test scripts. Every event reaches the session as work of the queue
// the connection was made for, as a real connection's would: state changes, receive completions
// and send completions. Sends are recorded and may be called from any thread. As for a real
// connection, nothing of a destroyed one runs any more.
class FakeConnection final : public Connection, public std::enable_shared_from_this<FakeConnection> {
public:
    FakeConnection(Queue& queue, ConnectionEndpoint endpoint, std::optional<TlsPskParameters> tls);

    void setStateHandler(StateHandler handler) override;
    void start() override;
    void cancel() override;
    ConnectionState state() const override;
    void receive(std::size_t length, ReceiveHandler done) override;
    void send(std::vector<std::byte> bytes, SendHandler done) override;

    // --- Test side ---
    // Moves to `state` and reports it (failed and cancelled are final, as for a real connection).
    void become(ConnectionState state, std::optional<ConnectionError> error = std::nullopt);
    // Ready without an event, as a tunnel that arrives already established.
    void establish()
    {
        current = ConnectionState::ready;
        wasStarted = true;
    }
    // Bytes arriving from the receiver.
    void deliver(const Bytes& bytes);
    // One framed message from the receiver.
    void deliverMessage(std::string_view payload);
    // The stream breaks: a pending receive fails.
    void breakReceive(ConnectionError error);

    // Completes held sends (see holdSends), successfully or with `error`.
    void completeSends(std::optional<ConnectionError> error = std::nullopt);
    // When true, sends stay outstanding until completeSends.
    void holdSends(bool hold);

    // The payloads sent so far (each message without its 4-byte header), as text.
    std::vector<std::string> sentMessages() const;
    // The framed buffers handed to send, exactly.
    std::vector<Bytes> sentFrames() const;
    void clearSent();

    bool started() const { return wasStarted; }
    bool cancelled() const { return wasCancelled; }
    const ConnectionEndpoint endpoint;
    const std::optional<TlsPskParameters> tls;

private:
    void completeReceiveIfPossible();

    Queue& queue;
    StateHandler handler;
    ConnectionState current = ConnectionState::setup;
    bool wasStarted = false;
    bool wasCancelled = false;

    Bytes incoming;
    std::size_t wanted = 0;
    ReceiveHandler pendingReceive;

    mutable std::mutex sendMutex; // sends come from the encoder's thread too
    std::vector<Bytes> frames;
    bool holding = false;
    std::vector<SendHandler> heldCompletions;
};

// Makes FakeConnections and keeps every one it made, in order.
class FakeConnectionFactory final : public ConnectionFactory {
public:
    std::shared_ptr<Connection> makeConnection(Queue& queue, ConnectionEndpoint endpoint,
                                               std::optional<TlsPskParameters> tls) override;

    // Runs on every new connection when it is made (for example to make it fail as it starts).
    std::function<void(FakeConnection&)> onMake;

    std::size_t count() const { return made.size(); }
    FakeConnection& last() const { return *made.back(); }
    FakeConnection& at(std::size_t index) const { return *made.at(index); }

private:
    std::vector<std::shared_ptr<FakeConnection>> made;
};

} // namespace tarn::testing
