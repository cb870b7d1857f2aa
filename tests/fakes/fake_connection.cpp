/*
 * Plays a network connection whose state changes, incoming bytes and send results come from the
 * test. Handlers are never run directly: each is queued, holding only a weak reference, and
 * skipped if the connection is gone by then. Received bytes collect in a buffer until the one
 * pending receive can be filled, while sends are recorded under a mutex and either completed at
 * once or held. Connections must be owned by a shared_ptr, as the factory does, or the weak
 * reference is empty and no handler runs.
 */
#include "fakes/fake_connection.h"

#include <algorithm>
#include <utility>

#include "protocol/framing.h"

namespace tarn::testing {

FakeConnection::FakeConnection(Queue& queue, ConnectionEndpoint endpoint, std::optional<TlsPskParameters> tls)
    : endpoint(std::move(endpoint)), tls(std::move(tls)), queue(queue)
{
}

void FakeConnection::setStateHandler(StateHandler next)
{
    handler = std::move(next);
}

void FakeConnection::start()
{
    wasStarted = true;
    // A connection already made ready by establish, or failed by onMake, keeps its state.
    if (current == ConnectionState::setup) {
        become(ConnectionState::preparing);
    }
}

void FakeConnection::cancel()
{
    wasCancelled = true;
    become(ConnectionState::cancelled);
}

ConnectionState FakeConnection::state() const
{
    return current;
}

void FakeConnection::become(ConnectionState state, std::optional<ConnectionError> error)
{
    if (current == ConnectionState::failed || current == ConnectionState::cancelled) {
        return;
    }
    current = state;
    // The state is captured by value, so quick successive changes are each reported with their own
    // value. The handler is looked up only when the work runs, so one set after the change but
    // before then still hears of it.
    queue.async([weak = weak_from_this(), state, error] {
        auto self = weak.lock();
        if (self && self->handler) {
            self->handler(state, error);
        }
    });
    if (state == ConnectionState::failed || state == ConnectionState::cancelled) {
        breakReceive(error.value_or(ConnectionError{ConnectionError::Domain::other, 0, "the connection was closed"}));
    }
}

void FakeConnection::receive(std::size_t length, ReceiveHandler done)
{
    wanted = length;
    pendingReceive = std::move(done);
    completeReceiveIfPossible();
}

void FakeConnection::deliver(const Bytes& bytes)
{
    incoming.insert(incoming.end(), bytes.begin(), bytes.end());
    completeReceiveIfPossible();
}

void FakeConnection::deliverMessage(std::string_view payload)
{
    deliver(frame(payload));
}

void FakeConnection::breakReceive(ConnectionError error)
{
    if (!pendingReceive) {
        return;
    }
    // The exchange empties pendingReceive before the handler runs, so it can ask for the next
    // receive without that being overwritten.
    queue.async([weak = weak_from_this(), done = std::exchange(pendingReceive, nullptr), error] {
        if (!weak.expired()) {
            done({}, error);
        }
    });
}

void FakeConnection::completeReceiveIfPossible()
{
    if (!pendingReceive || incoming.size() < wanted) {
        return;
    }
    // Takes exactly what was asked for: with 10 bytes buffered and 4 wanted, 6 stay for the next
    // receive.
    Bytes piece(incoming.begin(), incoming.begin() + static_cast<std::ptrdiff_t>(wanted));
    incoming.erase(incoming.begin(), incoming.begin() + static_cast<std::ptrdiff_t>(wanted));
    // The next receive is asked for from inside this completion; it then takes what is buffered.
    queue.async([weak = weak_from_this(), done = std::exchange(pendingReceive, nullptr),
                 piece = std::move(piece)]() mutable {
        if (!weak.expired()) {
            done(std::move(piece), std::nullopt);
        }
    });
}

void FakeConnection::send(std::vector<std::byte> bytes, SendHandler done)
{
    std::lock_guard lock(sendMutex);
    frames.push_back(std::move(bytes));
    if (holding) {
        // The frame is already recorded, so the test can see a held send before completing it.
        heldCompletions.push_back(std::move(done));
        return;
    }
    queue.async([weak = weak_from_this(), done = std::move(done)] {
        if (!weak.expired()) {
            done(std::nullopt);
        }
    });
}

void FakeConnection::completeSends(std::optional<ConnectionError> error)
{
    std::vector<SendHandler> due;
    {
        std::lock_guard lock(sendMutex);
        // Taken out under the lock and queued after it is released. Holding itself stays as it
        // was, so later sends are still held.
        due = std::exchange(heldCompletions, {});
    }
    for (auto& done : due) {
        queue.async([weak = weak_from_this(), done = std::move(done), error] {
            if (!weak.expired()) {
                done(error);
            }
        });
    }
}

void FakeConnection::holdSends(bool hold)
{
    std::lock_guard lock(sendMutex);
    // Turning this off affects new sends only; those already held wait for completeSends.
    holding = hold;
}

std::vector<std::string> FakeConnection::sentMessages() const
{
    std::vector<std::string> out;
    // Takes no lock here, because sentFrames locks the same non-recursive mutex. The min keeps a
    // buffer shorter than the header from going out of range; it gives an empty text.
    for (const auto& framed : sentFrames()) {
        out.emplace_back(asText(std::span(framed).subspan(std::min<std::size_t>(framed.size(), frameHeaderSize))));
    }
    return out;
}

std::vector<Bytes> FakeConnection::sentFrames() const
{
    std::lock_guard lock(sendMutex);
    return frames;
}

void FakeConnection::clearSent()
{
    std::lock_guard lock(sendMutex);
    frames.clear();
}

std::shared_ptr<Connection> FakeConnectionFactory::makeConnection(Queue& queue, ConnectionEndpoint endpoint,
                                                                  std::optional<TlsPskParameters> tls)
{
    auto connection = std::make_shared<FakeConnection>(queue, std::move(endpoint), std::move(tls));
    // Stored before onMake runs, so the hook can already find the connection through last(). This
    // reference also keeps the connection alive after the session lets go of it.
    made.push_back(connection);
    if (onMake) {
        onMake(*connection);
    }
    return connection;
}

} // namespace tarn::testing
