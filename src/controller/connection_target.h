#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/service_discovery.h"
#include "protocol/sender_transport.h"

namespace tarn {

// Where a session connects: over the cable (to one device, or without a UDID to the manual
// target or the first attached device), over Wi-Fi to one browse result, or to a browser page
// served by the sender. A value type; two
// targets are equal when case and payload are (browse results by their service instance).
struct ConnectionTarget {
    struct Usb {
        std::optional<std::string> udid;
        bool operator==(const Usb&) const = default;
    };
    struct Wifi {
        BrowseResult result;
        bool operator==(const Wifi&) const = default;
    };

    struct Browser {
        std::string pageId;
        bool operator==(const Browser&) const = default;
    };

    std::variant<Usb, Wifi, Browser> value;

    static ConnectionTarget usb(std::optional<std::string> udid = std::nullopt) { return {Usb{std::move(udid)}}; }
    static ConnectionTarget wifi(BrowseResult result) { return {Wifi{std::move(result)}}; }
    static ConnectionTarget browser(std::string pageId) { return {Browser{std::move(pageId)}}; }

    const Usb* asUsb() const { return std::get_if<Usb>(&value); }
    const Wifi* asWifi() const { return std::get_if<Wifi>(&value); }
    const Browser* asBrowser() const { return std::get_if<Browser>(&value); }

    // "usb:" + UDID, "usb:first", "wifi:" + service name, or "browser:" + page id: a session's
    // id, and what the remembered and disabled sets hold.
    std::string key() const;

    bool operator==(const ConnectionTarget&) const = default;
};

// Browse results are always DNS-SD service instances here, so every result has a service name.
inline const std::string& serviceName(const BrowseResult& result)
{
    return result.service.name;
}

// The receiver's install ID announced under the TXT key "id"; none without a TXT record, without
// the key, or with the key but no value.
std::optional<std::string> txtID(const BrowseResult& result);

// The session's dialling form of a browse result: resolved afresh at every dial.
ServiceEndpoint serviceEndpoint(const BrowseResult& result);

// The serial number of a session's virtual display: 32-bit FNV-1a of the key's bytes, 0 read
// as 1, so that one key always gives the same serial ("usb:first" → 0x804628D5).
std::uint32_t displaySerial(std::string_view key);

// A port setting as the cable transports take it: an optional sign and decimal digits only,
// 0 to 65535. None for anything else ("", "abc", "70000", "-5").
std::optional<std::uint16_t> parsePort(std::string_view text);

} // namespace tarn
