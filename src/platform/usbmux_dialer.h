#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "platform/connection.h"
#include "runtime/task.h"

namespace tarn {

// Opens a TCP stream to a port on an attached device, tunnelled through the usbmuxd daemon.
// Called on any queue; several dials may run at once. The returned task finishes with either
// a connection that is already established (state ready, started: there is no ready event to
// wait for, and its state handler may be set afterwards) whose events run on `queue`, or a
// failure. The task may finish on any thread; the caller hops to its own queue. Dropping the
// returned connection closes the tunnel.
class UsbmuxDialer {
public:
    // Why a dial produced no connection. The usbmuxd client's own failures (daemon result codes,
    // protocol errors, network errors) all arrive as `other`, with their description.
    struct Failure {
        enum class Kind {
            refused, // the device is there, but nothing listens on the port (its receiver app is not running)
            noDevice, // no device attached, or none with the requested UDID
            other,
        };
        Kind kind = Kind::other;
        std::string description; // readable, shown to the user after "USB connection failed: "

        static Failure refused() { return {Kind::refused, "the device is not listening on the port"}; }
        static Failure noDevice() { return {Kind::noDevice, "no USB device attached"}; }
        static Failure other(std::string description) { return {Kind::other, std::move(description)}; }
    };
    using Result = tl::expected<std::shared_ptr<Connection>, Failure>;

    virtual ~UsbmuxDialer() = default;

    // `udid` absent: the first attached device. `queue` must outlive the connection.
    virtual Task<Result> connect(std::optional<std::string> udid, std::uint16_t port, Queue& queue) = 0;
};

} // namespace tarn
