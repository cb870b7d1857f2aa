#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/connection.h"

namespace tarn {

// An attached device as the usbmuxd daemon reports it. Its identity is `udid`; `deviceID` is only
// good until the device detaches.
struct UsbmuxDevice {
    std::int64_t deviceID = 0;
    std::string udid;
    std::optional<std::string> name; // the owner's name for it, once looked up through lockdown

    const std::string& id() const { return udid; }
    bool operator==(const UsbmuxDevice&) const = default;
};

namespace Usbmux {

// Why a usbmuxd operation failed. `network` carries a connection error unchanged.
struct Failure {
    enum class Kind { result, protocolError, noDevice, refused, network };
    Kind kind = Kind::protocolError;
    std::int64_t number = 0;       // result
    std::string text;              // protocolError
    std::optional<ConnectionError> networkError; // network

    static Failure result(std::int64_t number) { return {Kind::result, number, {}, {}}; }
    static Failure protocolError(std::string text) { return {Kind::protocolError, 0, std::move(text), {}}; }
    static Failure noDevice() { return {Kind::noDevice, 0, {}, {}}; }
    static Failure refused() { return {Kind::refused, 0, {}, {}}; }
    static Failure network(ConnectionError error) { return {Kind::network, 0, {}, std::move(error)}; }

    std::string description() const;
    bool operator==(const Failure& other) const
    {
        return kind == other.kind && number == other.number && text == other.text;
    }
};

} // namespace Usbmux
} // namespace tarn

template <>
struct std::hash<tarn::UsbmuxDevice> {
    std::size_t operator()(const tarn::UsbmuxDevice& device) const noexcept
    {
        std::size_t seed = std::hash<std::int64_t>{}(device.deviceID);
        auto combine = [&](std::size_t value) { seed ^= value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2); };
        combine(std::hash<std::string>{}(device.udid));
        combine(device.name ? std::hash<std::string>{}(*device.name) : 0x5bd1e995u);
        return seed;
    }
};
