#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "platform/connection.h"
#include "runtime/task.h"
#include "transport/plist_value.h"
#include "transport/usbmux_codec.h"
#include "transport/usbmux_types.h"

namespace tarn {

class Queue;

// The client side of the usbmuxd daemon's property-list protocol, plus the one lockdown query for
// a device's name. It keeps no state between calls: every operation opens its own connection to the
// daemon and closes it when done, except `connect`, whose connection becomes the caller's tunnel.
//
// Each operation runs as a task on `queue`, which also gets the events of its connections and must
// outlive the task (and, for `connect`, the tunnel). The factory must outlive every operation.
// Operations may run concurrently, each on its own connection.
class UsbmuxClient {
public:
    template <typename T>
    using Result = tl::expected<T, Usbmux::Failure>;
    using ConnectionPtr = std::shared_ptr<Connection>;

    // `socketPath`: the daemon's socket (Usbmux::socketPath() reads the environment).
    UsbmuxClient(ConnectionFactory& factory, std::string socketPath);

    // A started, ready connection to the daemon.
    Task<Result<ConnectionPtr>> openConnection(Queue& queue) const;
    // Adds the program name to `request` and sends it as one message.
    static Task<Result<void>> sendMessage(PlistNode request, ConnectionPtr connection, Queue& queue);
    // The next message's payload dictionary.
    static Task<Result<Plist>> readMessage(ConnectionPtr connection, Queue& queue);
    // Sends `request` and reads the daemon's one reply to it.
    static Task<Result<Plist>> exchange(PlistNode request, ConnectionPtr connection, Queue& queue);
    static Task<Result<std::vector<std::byte>>> receiveExactly(std::size_t count, ConnectionPtr connection, Queue& queue);

    // The attached USB devices in the daemon's order, names empty.
    Task<Result<std::vector<UsbmuxDevice>>> listDevices(Queue& queue) const;
    // A tunnel to `port` on the device; the caller owns and cancels it.
    Task<Result<ConnectionPtr>> connect(std::int64_t deviceID, std::uint16_t port, Queue& queue) const;
    // A tunnel to the device with `udid`, or to the first listed one when none is given.
    Task<Result<ConnectionPtr>> connect(std::optional<std::string> udid, std::uint16_t port, Queue& queue) const;
    // The device's name as its owner set it, asked of lockdown through a tunnel.
    Task<Result<std::string>> deviceName(std::int64_t deviceID, Queue& queue) const;

private:
    ConnectionFactory& factory;
    std::string path;
};

} // namespace tarn
