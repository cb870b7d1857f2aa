/*
 * Plays the usbmux daemon in memory, exchanging encoded messages with its client through buffers
 * instead of a socket. The daemon object and its connections share one Core, which the connections
 * hold only weakly. Bytes the client sends gather in a connection's inbound buffer, where
 * Core::process cuts them into requests; answers and device events go to its outbound buffer until
 * a receive takes them. A successful Connect switches the connection to lockdown, where it answers
 * name queries instead. Client calls and wake-ups are posted to the connection's queue, so nothing
 * completes until that queue runs.
 */
#include "virtual_usbmuxd.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <span>
#include <stdexcept>

#include <plist/plist.h>

#include "runtime/queue.h"
#include "transport/usbmux_codec.h"

namespace tarn::testing {

namespace {

// A failure to encode throws, so it breaks off the test instead of looking to the client like a
// daemon that stays silent.
std::vector<std::byte> messageBytes(plist_t dictionary)
{
    auto bytes = Usbmux::encodeMessage(dictionary);
    if (!bytes) {
        throw std::runtime_error("virtual usbmuxd cannot encode");
    }
    return *bytes;
}

// Number 0 means accepted. Core::process refuses with 1 for an unknown request, 2 for an unknown
// device and 3 for a wrong port.
std::vector<std::byte> resultMessage(std::int64_t number)
{
    Plist reply = makeDictionary();
    setString(reply.get(), "MessageType", "Result");
    setInteger(reply.get(), "Number", number);
    return messageBytes(reply.get());
}

// The device number goes in twice, beside the message type and inside the properties, because the
// ListDevices reply takes over only the properties.
Plist attachedEvent(const VirtualUsbmuxd::Device& device)
{
    Plist event = makeDictionary();
    setString(event.get(), "MessageType", "Attached");
    setInteger(event.get(), "DeviceID", device.deviceID);
    plist_t properties = plist_new_dict();
    setString(properties, "ConnectionType", device.connectionType);
    setInteger(properties, "DeviceID", device.deviceID);
    setString(properties, "SerialNumber", device.udid);
    plist_dict_set_item(event.get(), "Properties", properties);
    return event;
}

// Lockdown frames differ from usbmux ones: a four-byte length with the highest byte first, then
// the XML. A reply of 300 bytes starts with 0, 0, 1, 44.
std::vector<std::byte> lockdownReply(const std::string& name)
{
    Plist reply = makeDictionary();
    setString(reply.get(), "Key", "DeviceName");
    setString(reply.get(), "Value", name);
    auto xml = Usbmux::toXml(reply.get());
    const auto size = static_cast<std::uint32_t>(xml->size());
    std::vector<std::byte> out = {static_cast<std::byte>(size >> 24), static_cast<std::byte>(size >> 16),
                                  static_cast<std::byte>(size >> 8), static_cast<std::byte>(size)};
    out.insert(out.end(), xml->begin(), xml->end());
    return out;
}

} // namespace

class VirtualConnection;

struct VirtualUsbmuxd::Core {
    bool running = true;
    std::vector<Device> devices;
    // Weak, because the client owns its connections. Entries that have expired stay until stop and
    // are skipped when locked.
    std::vector<std::weak_ptr<VirtualConnection>> connections;
    std::size_t made = 0;
    bool holding = false;
    std::vector<std::function<void()>> heldReplies;
    std::vector<std::string> requests;

    // The pointer leads into devices and holds only until that list changes. With duplicate
    // numbers the first one attached wins.
    const Device* find(std::int64_t deviceID) const
    {
        auto found = std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.deviceID == deviceID; });
        return found == devices.end() ? nullptr : &*found;
    }
    // Declared here but defined after VirtualConnection, whose members it uses.
    template <typename Body>
    void forEachListener(Body&& body);
    void process(VirtualConnection& connection);
};

// The client's end of one connection to the virtual daemon; the daemon's end is its buffers.
class VirtualConnection final : public Connection, public std::enable_shared_from_this<VirtualConnection> {
public:
    enum class Mode { usbmux, lockdown };

    VirtualConnection(Queue& queue, std::weak_ptr<VirtualUsbmuxd::Core> core) : queue(queue), core(std::move(core)) {}

    void setStateHandler(StateHandler handler) override { stateHandler = std::move(handler); }
    void start() override
    {
        // Whether the daemon is running is decided when the queue gets here, not when start is
        // called. If a cancel ran first, the state is no longer setup and nothing happens.
        post([](VirtualConnection& self) {
            auto daemon = self.core.lock();
            if (self.current != ConnectionState::setup) {
                return;
            }
            if (!daemon || !daemon->running) {
                self.report(ConnectionState::failed, ConnectionError{ConnectionError::Domain::posix, ENOENT, "No such file or directory"});
                return;
            }
            // Registered only once accepted, so refused connections never receive events or a
            // hang-up.
            daemon->connections.push_back(self.weak_from_this());
            self.report(ConnectionState::ready, std::nullopt);
        });
    }
    void cancel() override
    {
        post([](VirtualConnection& self) {
            if (self.finished()) {
                return;
            }
            self.report(ConnectionState::cancelled, std::nullopt);
            // The state is already cancelled here, so a receive still waiting ends with an error
            // instead of never being answered.
            self.completeReceive();
        });
    }
    ConnectionState state() const override { return current; }
    // Allows one receive at a time, since a second would replace the length and handler of the
    // first. If enough bytes are buffered, it completes in this same posted step.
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
            self.inbound.insert(self.inbound.end(), bytes.begin(), bytes.end());
            // The client learns that its send succeeded before the daemon acts on the bytes, so no
            // answer can overtake the completion.
            done(std::nullopt);
            if (auto daemon = self.core.lock()) {
                daemon->process(self);
            }
        });
    }

    // --- The daemon's side ---
    void deliver(const std::vector<std::byte>& bytes)
    {
        outbound.insert(outbound.end(), bytes.begin(), bytes.end());
        post([](VirtualConnection& self) { self.completeReceive(); });
    }
    // Bytes already delivered stay readable: completeReceive serves receives in full while the
    // buffer lasts and only then reports the end.
    void hangUp()
    {
        peerClosed = true;
        post([](VirtualConnection& self) { self.completeReceive(); });
    }
    bool open() const { return current == ConnectionState::ready && !peerClosed; }

    Mode mode = Mode::usbmux;
    std::int64_t lockdownDevice = 0;
    bool listening = false;
    std::vector<std::byte> inbound; // from the client, not yet handled

private:
    bool finished() const { return current == ConnectionState::failed || current == ConnectionState::cancelled; }

    // Queued work does not keep the connection alive; if the client lets go of it first, the work
    // is dropped.
    void post(std::function<void(VirtualConnection&)> work)
    {
        queue.async([weak = weak_from_this(), work = std::move(work)] {
            if (auto self = weak.lock()) {
                work(*self);
            }
        });
    }

    void report(ConnectionState state, std::optional<ConnectionError> error)
    {
        // Set before the handler runs, so a handler that asks for state() sees the new one.
        current = state;
        if (stateHandler) {
            stateHandler(state, error);
        }
    }

    void completeReceive()
    {
        if (!pendingReceive) {
            return;
        }
        // With 16 bytes wanted and 10 buffered, neither branch applies and the receive keeps
        // waiting; after a hang-up it gets the 10 together with the error. A cancelled connection
        // takes the error path even with enough bytes buffered.
        if (outbound.size() >= wanted && current == ConnectionState::ready) {
            std::vector<std::byte> bytes(outbound.begin(), outbound.begin() + static_cast<std::ptrdiff_t>(wanted));
            outbound.erase(outbound.begin(), outbound.begin() + static_cast<std::ptrdiff_t>(wanted));
            // The member is emptied before the call, so one handler cannot be called twice.
            std::exchange(pendingReceive, nullptr)(std::move(bytes), std::nullopt);
            return;
        }
        if (peerClosed || finished()) {
            // End of stream: what arrived, and an error of no particular domain.
            std::vector<std::byte> rest = std::exchange(outbound, {});
            std::exchange(pendingReceive, nullptr)(std::move(rest), ConnectionError{ConnectionError::Domain::other, 0, "end of stream"});
        }
    }

    Queue& queue;
    std::weak_ptr<VirtualUsbmuxd::Core> core;
    StateHandler stateHandler;
    ConnectionState current = ConnectionState::setup;
    bool peerClosed = false;
    std::vector<std::byte> outbound; // to the client, not yet received
    std::size_t wanted = 0;
    ReceiveHandler pendingReceive;
};

// The body must not add or remove connections, as the loop is walking that list. Delivering is
// fine, because it only buffers and posts.
template <typename Body>
void VirtualUsbmuxd::Core::forEachListener(Body&& body)
{
    for (const auto& weak : connections) {
        auto connection = weak.lock();
        if (connection && connection->listening && connection->open()) {
            body(*connection);
        }
    }
}

void VirtualUsbmuxd::Core::process(VirtualConnection& connection)
{
    auto& in = connection.inbound;
    // The content of a lockdown request is not examined: once the length prefix and that many
    // bytes have arrived, the answer is the device name.
    if (connection.mode == VirtualConnection::Mode::lockdown) {
        if (in.size() < 4) {
            return;
        }
        const std::uint32_t length = (std::to_integer<std::uint32_t>(in[0]) << 24) | (std::to_integer<std::uint32_t>(in[1]) << 16) |
                                     (std::to_integer<std::uint32_t>(in[2]) << 8) | std::to_integer<std::uint32_t>(in[3]);
        if (in.size() < 4 + length) {
            return;
        }
        in.clear();
        const Device* device = find(connection.lockdownDevice);
        // The name is copied now, so a held answer still carries it if the device is detached
        // before the release.
        std::optional<std::string> name = device ? device->name : std::nullopt;
        auto answer = [weak = connection.weak_from_this(), name] {
            auto target = weak.lock();
            if (!target) {
                return;
            }
            if (name) {
                target->deliver(lockdownReply(*name));
            } else {
                // A device without a name, or one that is gone by now, gets a closed connection
                // instead of a reply.
                target->hangUp();
            }
        };
        if (holding) {
            heldReplies.push_back(std::move(answer));
        } else {
            answer();
        }
        return;
    }
    // One send may bring several messages, or only part of one; an incomplete message stays in the
    // buffer until a later send completes it.
    while (in.size() >= Usbmux::headerSize) {
        auto length = Usbmux::messageLength(std::span<const std::byte, Usbmux::headerSize>(in.data(), Usbmux::headerSize));
        if (!length || in.size() < *length) {
            return;
        }
        auto request = Usbmux::decodePayload(std::span<const std::byte>(in).subspan(Usbmux::headerSize, *length - Usbmux::headerSize));
        // Erased only after decoding, because the payload span points into this buffer.
        in.erase(in.begin(), in.begin() + *length);
        const std::string type = request ? stringValue(dictionaryItem(request->get(), "MessageType")).value_or("") : "";
        // Requests that cannot be decoded are recorded too, as an empty type, and are refused
        // below like an unknown one.
        requests.push_back(type);
        if (type == "ListDevices") {
            Plist reply = makeDictionary();
            plist_t list = plist_new_array();
            for (const Device& device : devices) {
                Plist event = attachedEvent(device);
                plist_t entry = plist_new_dict();
                // Copied because the event owns its properties and is freed at the end of this
                // pass.
                plist_dict_set_item(entry, "Properties", plist_copy(dictionaryItem(event.get(), "Properties")));
                plist_array_append_item(list, entry);
            }
            plist_dict_set_item(reply.get(), "DeviceList", list);
            connection.deliver(messageBytes(reply.get()));
        } else if (type == "Listen") {
            // The Result has to come first; the devices already attached follow as ordinary attach
            // events, so a new listener needs no separate query.
            connection.deliver(resultMessage(0));
            connection.listening = true;
            for (const Device& device : devices) {
                connection.deliver(messageBytes(attachedEvent(device).get()));
            }
        } else if (type == "Connect") {
            const auto deviceID = integerValue(dictionaryItem(request->get(), "DeviceID")).value_or(-1);
            const auto port = integerValue(dictionaryItem(request->get(), "PortNumber")).value_or(0);
            if (find(deviceID) == nullptr) {
                connection.deliver(resultMessage(2));
            } else if (port != Usbmux::swappedPort(Usbmux::lockdownPort)) {
                connection.deliver(resultMessage(3));
            } else {
                connection.deliver(resultMessage(0));
                connection.mode = VirtualConnection::Mode::lockdown;
                connection.lockdownDevice = deviceID;
                // Bytes sent right behind the Connect already belong to lockdown, so they are
                // handled in the new mode, and the return keeps this loop from reading them as
                // usbmux messages.
                process(connection);
            }
            return;
        } else {
            connection.deliver(resultMessage(1));
        }
    }
}

VirtualUsbmuxd::VirtualUsbmuxd() : core(std::make_shared<Core>()) {}

VirtualUsbmuxd::~VirtualUsbmuxd() = default;

std::shared_ptr<Connection> VirtualUsbmuxd::makeConnection(Queue& queue, ConnectionEndpoint, std::optional<TlsPskParameters>)
{
    // Counted when made, not when accepted, so attempts against a stopped daemon are included. The
    // endpoint and TLS settings are ignored.
    ++core->made;
    return std::make_shared<VirtualConnection>(queue, core);
}

// Devices survive a stop, so a client that reconnects is told about them again.
void VirtualUsbmuxd::start() { core->running = true; }

void VirtualUsbmuxd::stop()
{
    core->running = false;
    // The list is emptied along with the hang-up, so a later start begins without old listeners.
    for (const auto& weak : std::exchange(core->connections, {})) {
        if (auto connection = weak.lock()) {
            connection->hangUp();
        }
    }
    // Held answers are dropped, not sent, and a later releaseNames will not find them.
    core->heldReplies.clear();
}

void VirtualUsbmuxd::attach(Device device)
{
    // Recorded even when nobody is listening or the daemon is stopped; a later Listen replays it.
    core->devices.push_back(device);
    const auto bytes = messageBytes(attachedEvent(device).get());
    core->forEachListener([&](VirtualConnection& connection) { connection.deliver(bytes); });
}

// The event goes out even if the number was never attached.
void VirtualUsbmuxd::detach(std::int64_t deviceID)
{
    std::erase_if(core->devices, [&](const Device& d) { return d.deviceID == deviceID; });
    Plist event = makeDictionary();
    setString(event.get(), "MessageType", "Detached");
    setInteger(event.get(), "DeviceID", deviceID);
    sendToListeners(event);
}

void VirtualUsbmuxd::sendToListeners(const Plist& event) { sendRawToListeners(messageBytes(event.get())); }

// The bytes are passed on unchecked, which lets a test send a malformed message.
void VirtualUsbmuxd::sendRawToListeners(const std::vector<std::byte>& bytes)
{
    core->forEachListener([&](VirtualConnection& connection) { connection.deliver(bytes); });
}

// Affects only queries that arrive from now on; passing false does not send answers already held.
void VirtualUsbmuxd::holdNames(bool hold) { core->holding = hold; }

void VirtualUsbmuxd::releaseNames()
{
    // The list is taken out first and the hold stays on, so queries that follow are held again.
    for (auto& reply : std::exchange(core->heldReplies, {})) {
        reply();
    }
}

std::size_t VirtualUsbmuxd::connectionCount() const { return core->made; }

// Counts only connections that sent Listen and are still open on both sides; cancelled ones and
// those hung up on drop out.
std::size_t VirtualUsbmuxd::listenerCount() const
{
    std::size_t count = 0;
    core->forEachListener([&](VirtualConnection&) { ++count; });
    return count;
}

// Types from all connections in the order they were handled. Lockdown queries are not among them.
std::vector<std::string> VirtualUsbmuxd::requestTypes() const { return core->requests; }

} // namespace tarn::testing
