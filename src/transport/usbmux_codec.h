#pragma once

// The usbmuxd wire format and the one lockdown query, as pure functions over bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "transport/plist_value.h"
#include "transport/usbmux_types.h"

namespace tarn::Usbmux {

inline constexpr const char* programName = "Korvane";
inline constexpr const char* defaultSocketPath = "/var/run/usbmuxd";
inline constexpr std::uint16_t lockdownPort = 62078;
inline constexpr std::size_t headerSize = 16;
inline constexpr std::uint32_t maxMessageLength = 0xFFFFF;
inline constexpr std::size_t lockdownLengthSize = 4;
inline constexpr std::uint32_t maxLockdownReplyLength = 65535;

// The socket to reach the daemon on: USBMUXD_SOCKET_ADDRESS=UNIX:/path when set, else the default.
std::string socketPath();

// The port as the daemon expects it in "PortNumber": its two bytes swapped.
std::uint32_t swappedPort(std::uint16_t port);

// Header and XML payload of a request; adds "ProgName" and "ClientVersionString" to `request`.
tl::expected<std::vector<std::byte>, Failure> encodeRequest(PlistNode request);
// Header and payload of any message, without touching the dictionary (the daemon's side uses it).
tl::expected<std::vector<std::byte>, Failure> encodeMessage(PlistNode message);

// The total length a received header announces (16 … 1 048 575); version, type and tag are ignored.
tl::expected<std::uint32_t, Failure> messageLength(std::span<const std::byte, headerSize> header);
// A payload as a dictionary; an empty payload is an empty dictionary.
tl::expected<Plist, Failure> decodePayload(std::span<const std::byte> payload);

Plist listDevicesRequest();
Plist connectRequest(std::int64_t deviceID, std::uint16_t port);
// The attached USB devices of a "ListDevices" reply, in order; malformed entries are skipped.
std::vector<UsbmuxDevice> devicesOf(PlistNode reply);
// A device from an "Attached" event's or a list entry's "Properties".
std::optional<UsbmuxDevice> deviceFromProperties(PlistNode properties);
// One event of a "Listen" connection: a device came or went.
struct ListenEvent {
    enum class Kind { attached, detached };
    Kind kind = Kind::attached;
    std::int64_t number = 0; // the daemon's number for the device, good until it detaches
    // Attached only: the device, or nothing when it is not on USB or its properties are incomplete.
    std::optional<UsbmuxDevice> device;

    bool operator==(const ListenEvent&) const = default;
};
// The event a message of a "Listen" connection carries; nothing for any other message (the
// daemon's "Result" for "Listen", unknown types, no "DeviceID").
std::optional<ListenEvent> listenEventOf(PlistNode message);
// What the daemon says of a device under "Properties": what deviceFromProperties reads.
Plist deviceProperties(const UsbmuxDevice& device, std::string_view connectionType = "USB");
// The messages the daemon sends for an attached device and a detached one.
Plist attachedMessage(std::int64_t number, const UsbmuxDevice& device, std::string_view connectionType = "USB");
Plist detachedMessage(std::int64_t number);
// Success, or why the daemon would not open the tunnel.
tl::expected<void, Failure> judgeConnectReply(PlistNode reply);

// The lockdown GetValue(DeviceName) request, length-prefixed.
tl::expected<std::vector<std::byte>, Failure> lockdownNameRequest();
tl::expected<std::uint32_t, Failure> lockdownReplyLength(std::span<const std::byte, lockdownLengthSize> prefix);
tl::expected<std::string, Failure> deviceNameOf(std::span<const std::byte> reply);

// Serialises a dictionary as an XML property list.
tl::expected<std::vector<std::byte>, Failure> toXml(PlistNode node);

} // namespace tarn::Usbmux
