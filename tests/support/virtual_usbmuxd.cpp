/*
 * Carries the usbmuxd double over in-memory connections. Every client call on a VirtualConnection
 * is posted to its queue, where it changes the state, runs handlers or passes bytes to the shared
 * protocol object. The protocol answers by appending to the connection's outbound buffer, and a
 * further posted step completes the waiting receive. Connections hold the core weakly, so they may
 * outlive the factory that made them.
 */
#include "support/virtual_usbmuxd.h"

#include <cerrno>
#include <functional>
#include <utility>

#include "runtime/queue.h"

namespace tarn::test {

struct VirtualUsbmuxd::Core {
    bool running = true;
    std::size_t made = 0;
    UsbmuxdDouble protocol;
};

namespace {

// The client's end of one connection to the virtual daemon; the daemon's end is its buffers.
class VirtualConnection final : public Connection, public UsbmuxdLink {
public:
    VirtualConnection(Queue& queue, std::weak_ptr<VirtualUsbmuxd::Core> core) : queue(queue), core(std::move(core)) {}

    void setStateHandler(StateHandler handler) override { stateHandler = std::move(handler); }
    void start() override
    {
        post([](VirtualConnection& self) {
            auto daemon = self.core.lock();
            // A second start, or one that runs after cancel, does nothing.
            if (self.current != ConnectionState::setup) {
                return;
            }
            if (!daemon || !daemon->running) {
                self.report(ConnectionState::failed, ConnectionError{ConnectionError::Domain::posix, ENOENT, "No such file or directory"});
                return;
            }
            // Registered before ready is reported, so a stop() called from the state handler
            // already finds this link.
            daemon->protocol.connected(self.shared_from_this());
            self.report(ConnectionState::ready, std::nullopt);
        });
    }
    void cancel() override
    {
        post([](VirtualConnection& self) {
            if (self.finished()) {
                return;
            }
            // The state changes first, because completeReceive ends a read short only on a
            // finished or closed connection.
            self.report(ConnectionState::cancelled, std::nullopt);
            self.completeReceive();
        });
    }
    ConnectionState state() const override { return current; }
    void receive(std::size_t length, ReceiveHandler done) override
    {
        post([length, done = std::move(done)](VirtualConnection& self) mutable {
            self.wanted = length;
            self.pendingReceive = std::move(done);
            self.completeReceive();
        });
    }
    void send(std::vector<std::byte> bytes, SendHandler done) override
    {
        post([bytes = std::move(bytes), done = std::move(done)](VirtualConnection& self) mutable {
            if (self.current != ConnectionState::ready || self.peerClosed) {
                done(ConnectionError{ConnectionError::Domain::posix, EPIPE, "Broken pipe"});
                return;
            }
            // The sender hears of success before the daemon sees the bytes, so the completion
            // handler runs ahead of any reply.
            done(std::nullopt);
            if (auto daemon = self.core.lock()) {
                daemon->protocol.received(self, bytes);
            }
        });
    }

    // --- The daemon's side ---
    void deliver(std::vector<std::byte> bytes) override
    {
        // The bytes are stored at once, which keeps their order, but the receive handler runs from
        // the queue and so not inside the protocol's own loops.
        outbound.insert(outbound.end(), bytes.begin(), bytes.end());
        post([](VirtualConnection& self) { self.completeReceive(); });
    }
    void hangUp() override
    {
        peerClosed = true;
        post([](VirtualConnection& self) { self.completeReceive(); });
    }
    // The protocol turns this refusal into Result 3.
    bool relayTo(std::uint16_t) override { return false; }
    bool isOpen() const override { return current == ConnectionState::ready && !peerClosed; }

private:
    bool finished() const { return current == ConnectionState::failed || current == ConnectionState::cancelled; }

    void post(std::function<void(VirtualConnection&)> work)
    {
        // The shared pointer comes from the UsbmuxdLink base, hence the cast; the object must be
        // owned by a shared_ptr, as makeConnection sees to. Queued work holds it weakly and is
        // skipped once the connection is gone.
        auto weak = std::weak_ptr<VirtualConnection>(std::static_pointer_cast<VirtualConnection>(shared_from_this()));
        queue.async([weak = std::move(weak), work = std::move(work)] {
            if (auto self = weak.lock()) {
                work(*self);
            }
        });
    }

    void report(ConnectionState state, std::optional<ConnectionError> error)
    {
        // Updated before the handler runs, so a handler that calls state() sees the new value.
        current = state;
        if (stateHandler) {
            stateHandler(state, error);
        }
    }

    // Completes the waiting receive with exactly `wanted` bytes, or leaves it waiting. Bytes that
    // arrived before a hang-up can still be read: with 20 buffered, a read of 16 succeeds, and the
    // next read of 16 gets the last 4 together with the end-of-stream error.
    void completeReceive()
    {
        if (!pendingReceive) {
            return;
        }
        if (outbound.size() >= wanted && current == ConnectionState::ready) {
            std::vector<std::byte> bytes(outbound.begin(), outbound.begin() + static_cast<std::ptrdiff_t>(wanted));
            outbound.erase(outbound.begin(), outbound.begin() + static_cast<std::ptrdiff_t>(wanted));
            // The handler is taken out before it is called, so a later completeReceive cannot run
            // it again.
            std::exchange(pendingReceive, nullptr)(std::move(bytes), std::nullopt);
            return;
        }
        if (peerClosed || finished()) {
            // End of stream: what arrived, and an error of no particular domain.
            std::vector<std::byte> rest = std::exchange(outbound, {});
            std::exchange(pendingReceive, nullptr)(std::move(rest), ConnectionError{ConnectionError::Domain::other, 0, "end of stream"});
        }
    }

    // Held by reference, so the queue must outlive the connection.
    Queue& queue;
    std::weak_ptr<VirtualUsbmuxd::Core> core;
    StateHandler stateHandler;
    ConnectionState current = ConnectionState::setup;
    bool peerClosed = false;
    std::vector<std::byte> outbound; // to the client, not yet received
    std::size_t wanted = 0;
    ReceiveHandler pendingReceive;
};

} // namespace

VirtualUsbmuxd::VirtualUsbmuxd() : core(std::make_shared<Core>()) {}

VirtualUsbmuxd::~VirtualUsbmuxd() = default;

// The endpoint and TLS parameters are ignored: every connection leads to this daemon. It is
// counted here, even if it is never started.
std::shared_ptr<Connection> VirtualUsbmuxd::makeConnection(Queue& queue, ConnectionEndpoint, std::optional<TlsPskParameters>)
{
    ++core->made;
    return std::make_shared<VirtualConnection>(queue, core);
}

// Affects connections started from now on; those that failed or were hung up stay ended. Attached
// devices are still there after a stop.
void VirtualUsbmuxd::start() { core->running = true; }

void VirtualUsbmuxd::stop()
{
    // Cleared before the hang-ups, so a client that reconnects in response finds the daemon
    // stopped.
    core->running = false;
    core->protocol.stopAll();
}

void VirtualUsbmuxd::attach(Device device) { core->protocol.attach(std::move(device)); }

void VirtualUsbmuxd::detach(std::int64_t deviceID) { core->protocol.detach(deviceID); }

void VirtualUsbmuxd::sendToListeners(const Plist& event) { core->protocol.sendToListeners(event); }

void VirtualUsbmuxd::sendRawToListeners(const std::vector<std::byte>& bytes) { core->protocol.sendRawToListeners(bytes); }

void VirtualUsbmuxd::holdNames(bool hold) { core->protocol.holdNames(hold); }

void VirtualUsbmuxd::releaseNames() { core->protocol.releaseNames(); }

std::size_t VirtualUsbmuxd::connectionCount() const { return core->made; }

std::size_t VirtualUsbmuxd::listenerCount() const { return core->protocol.listenerCount(); }

std::vector<std::string> VirtualUsbmuxd::requestTypes() const { return core->protocol.requestTypes(); }

} // namespace tarn::test
