#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tarn {

// A host name or address literal and a TCP port.
struct HostPortEndpoint {
    std::string host;
    std::uint16_t port = 0;

    bool operator==(const HostPortEndpoint&) const = default;
};

// A DNS-SD service instance, resolved to an address only when it is dialled.
struct ServiceEndpoint {
    std::string name; // the instance name as browsed
    std::string type = "_tarndisplay._tcp";
    std::string domain = "local.";
    int interfaceIndex = -1; // the network interface it was seen on; -1 for any

    bool operator==(const ServiceEndpoint&) const = default;
};

// Where a network connection goes: an address, or a service that still has to be resolved.
using NetworkEndpoint = std::variant<HostPortEndpoint, ServiceEndpoint>;

// Readable form for status and log lines: "host:port" (IPv6 literals in brackets) or the
// service's instance name.
std::string describe(const NetworkEndpoint& endpoint);

// TLS over TCP with the pre-shared key derived from `code`; `identity` is the receiver's
// install ID, sent as the PSK identity.
struct WifiTransport {
    NetworkEndpoint endpoint;
    std::string code; // the normalised pairing code
    std::string identity;

    bool operator==(const WifiTransport&) const = default;
};

// Plain TCP, for a receiver at a fixed host and port.
struct TcpTransport {
    NetworkEndpoint endpoint;

    bool operator==(const TcpTransport&) const = default;
};

// A TCP stream to a port on the device, tunnelled through usbmuxd.
struct UsbTransport {
    std::optional<std::string> udid; // absent: the first attached device
    std::uint16_t port = 0; // the receiver's listening port on the device

    bool operator==(const UsbTransport&) const = default;
};

// A browser page served by the sender: nothing is dialled, the session waits for the page with
// this id to open its WebSocket.
struct BrowserTransport {
    std::string pageId;

    bool operator==(const BrowserTransport&) const = default;
};

// How a session dials its receiver.
using SenderTransport = std::variant<WifiTransport, TcpTransport, UsbTransport, BrowserTransport>;

} // namespace tarn
