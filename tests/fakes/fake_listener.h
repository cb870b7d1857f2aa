#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/listener.h"
#include "runtime/queue.h"
#include "protocol/bytes.h"

namespace tarn::testing {

// A connection driven by the test: it records what is sent and receive requests, and the test
// plays the peer (bytes arriving, the peer closing) and the network (ready, failed). Every
// handler runs as work of the queue, never synchronously, as with the real backends.
class FakeConnection final : public Connection {
public:
    explicit FakeConnection(Queue& queue) : queue(queue) {}

    void setStateHandler(StateHandler handler) override { stateHandler = std::move(handler); }
    void start() override { started = true; }
    void cancel() override { cancelled = true; }
    ConnectionState state() const override { return current; }

    void receive(std::size_t length, ReceiveHandler done) override
    {
        ++receiveRequests;
        pending = Pending{length, std::move(done)};
        satisfy();
    }

    void send(std::vector<std::byte> bytes, SendHandler done) override
    {
        sent.push_back(std::move(bytes));
        if (done) {
            queue.async([done = std::move(done)] { done(std::nullopt); });
        }
    }

    // The network's side.
    void becomeReady() { report(ConnectionState::ready, std::nullopt); }
    void fail(ConnectionError error) { report(ConnectionState::failed, std::move(error)); }

    // The peer's side: bytes arrive; the peer closes (a pending receive gets what there is).
    void arrive(const Bytes& bytes)
    {
        incoming.insert(incoming.end(), bytes.begin(), bytes.end());
        satisfy();
    }
    void closeByPeer()
    {
        const ConnectionError closed{ConnectionError::Domain::other, 0, "the peer closed the connection"};
        if (pending) {
            Bytes partial(incoming.begin(), incoming.end());
            incoming.clear();
            queue.async([done = std::move(pending->done), partial, closed] { done(partial, closed); });
            pending.reset();
        }
        report(ConnectionState::failed, closed);
    }

    bool started = false;
    bool cancelled = false;
    int receiveRequests = 0;
    std::vector<Bytes> sent;

private:
    struct Pending {
        std::size_t length;
        ReceiveHandler done;
    };

    void satisfy()
    {
        if (!pending || incoming.size() < pending->length) {
            return;
        }
        Bytes bytes(incoming.begin(), incoming.begin() + static_cast<std::ptrdiff_t>(pending->length));
        incoming.erase(incoming.begin(), incoming.begin() + static_cast<std::ptrdiff_t>(pending->length));
        queue.async([done = std::move(pending->done), bytes = std::move(bytes)] { done(bytes, std::nullopt); });
        pending.reset();
    }

    void report(ConnectionState state, std::optional<ConnectionError> error)
    {
        current = state;
        queue.async([handler = stateHandler, state, error] {
            if (handler) {
                handler(state, error);
            }
        });
    }

    Queue& queue;
    StateHandler stateHandler;
    ConnectionState current = ConnectionState::setup;
    std::optional<Pending> pending;
    std::deque<std::byte> incoming;
};

// A listener the test hands connections to. Accept requests are recorded; connect() answers
// the pending one.
class FakeListener final : public Listener {
public:
    explicit FakeListener(Queue& queue) : queue(queue) {}

    HostPort localAddress() const override { return {"127.0.0.1", 40000}; }
    void accept(AcceptHandler done) override
    {
        ++acceptRequests;
        pending = std::move(done);
    }

    bool accepting() const { return static_cast<bool>(pending); }

    // A sender connects from `peer`; the connection is returned for the test to drive.
    std::shared_ptr<FakeConnection> connect(HostPort peer = {"127.0.0.1", 50000})
    {
        auto connection = std::make_shared<FakeConnection>(queue);
        queue.async([done = std::exchange(pending, nullptr), connection, peer] {
            if (done) {
                done(AcceptedConnection{connection, peer});
            }
        });
        return connection;
    }

    int acceptRequests = 0;

private:
    Queue& queue;
    AcceptHandler pending;
};

} // namespace tarn::testing
