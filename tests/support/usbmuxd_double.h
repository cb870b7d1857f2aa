#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "transport/plist_value.h"

namespace tarn::test {

// The daemon's end of one client connection, as a front end carries it (a Unix socket, or a
// connection in virtual time). The protocol keeps its own state of the conversation here.
class UsbmuxdLink : public std::enable_shared_from_this<UsbmuxdLink> {
public:
    virtual ~UsbmuxdLink() = default;

    // Bytes for the client, in order.
    virtual void deliver(std::vector<std::byte> bytes) = 0;
    // Ends the connection as a daemon that closes its end would.
    virtual void hangUp() = 0;
    // Connects this client to `localPort` on 127.0.0.1 from now on; false when nothing accepts
    // there (or the front end cannot relay).
    virtual bool relayTo(std::uint16_t localPort) = 0;
    // False once the client or the daemon ended the connection.
    virtual bool isOpen() const { return true; }

    // After a "Connect" to a forwarded port: the front end copies bytes from here on.
    bool relaying() const { return mode == Mode::relayed; }
    // What the client sent that the protocol has not consumed (bytes after a "Connect" that relays).
    std::vector<std::byte> takeUnread() { return std::exchange(inbound, {}); }

private:
    friend class UsbmuxdDouble;
    enum class Mode { usbmux, lockdown, relayed };
    Mode mode = Mode::usbmux;
    std::int64_t lockdownDevice = 0;
    bool listening = false;
    std::vector<std::byte> inbound;
};

// What a usbmuxd daemon answers, whatever carries the bytes: its property-list framing, the
// device list, listen events, connect results and the lockdown name service.
//
// - "ListDevices" lists the devices; "Listen" answers Result 0, then announces every attached
//   device, then every later attach and detach; any other request answers Result 1.
// - "Connect" answers 2 for an unknown device. Port 62078 of a known device becomes its lockdown
//   service, which answers GetValue(DeviceName) with the device's name (an empty "Value" for an
//   empty name), hangs up when the device has none, and answers "Error" for any other key. A port
//   forwarded with forwardPort relays to that TCP port on 127.0.0.1; any other port, or a forward
//   whose target does not accept, answers 3. overrideConnectResult replaces every outcome.
// - stopAll() hangs up every connection, as a daemon that exits would.
// Not thread-safe: each front end calls it from one thread at a time (under its own lock).
class UsbmuxdDouble {
public:
    struct Device {
        std::int64_t deviceID = 0;
        std::string udid;
        std::optional<std::string> name; // none: lockdown hangs up instead of answering
        std::string connectionType = "USB";
    };

    // A new client connection, followed from now on (held weakly).
    void connected(const std::shared_ptr<UsbmuxdLink>& link);
    // Bytes from the client of `link`; the replies go out through it.
    void received(UsbmuxdLink& link, std::span<const std::byte> bytes);
    void stopAll();

    void attach(Device device);
    void detach(std::int64_t deviceID);
    void forwardPort(std::int64_t deviceID, std::uint16_t devicePort, std::uint16_t localPort);
    void overrideConnectResult(std::optional<std::int64_t> number);
    // Sends `event` as it stands, or raw bytes (a broken header, say), to every listener.
    void sendToListeners(const Plist& event);
    void sendRawToListeners(const std::vector<std::byte>& bytes);
    // While held, lockdown keeps its answers until releaseNames.
    void holdNames(bool hold);
    void releaseNames();

    std::size_t listenerCount() const;
    // The "MessageType" of every request, in order; the last "PortNumber" of a "Connect"; the
    // "ProgName" of the last request.
    const std::vector<std::string>& requestTypes() const { return requests; }
    std::optional<std::int64_t> lastPortNumber() const { return portNumber; }
    const std::string& lastProgName() const { return progName; }

private:
    const Device* find(std::int64_t deviceID) const;
    void request(UsbmuxdLink& link, Plist message);
    void connect(UsbmuxdLink& link, PlistNode message);
    void lockdown(UsbmuxdLink& link);
    void forEachListener(const std::function<void(UsbmuxdLink&)>& body) const;

    std::vector<Device> devices;
    std::vector<std::weak_ptr<UsbmuxdLink>> links;
    std::map<std::pair<std::int64_t, std::uint16_t>, std::uint16_t> forwards;
    std::optional<std::int64_t> connectOverride;
    bool holding = false;
    std::vector<std::function<void()>> heldReplies;
    std::vector<std::string> requests;
    std::optional<std::int64_t> portNumber;
    std::string progName;
};

} // namespace tarn::test
