#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

namespace tarn {

// What the receiver says about itself in its hello. Decoded as is; the range check of
// ReceiverValidation decides whether a session accepts it.
struct PhoneInfo {
    std::int64_t pixelsWide = 0; // screen width in pixels, in the receiver's current orientation
    std::int64_t pixelsHigh = 0;
    double scale = 1.0; // points-to-pixels factor
    std::optional<std::string> device; // a human-readable device name or model
    std::optional<std::string> id; // the receiver's install ID (also its DNS-SD TXT "id")
    std::optional<std::string> wifiCode; // the receiver's Wi-Fi pairing code
    std::optional<std::int64_t> pv; // the receiver's wire-protocol version

    // `device`, or "device" when the hello had none.
    std::string_view deviceName() const;
    // `pv`, or WireProtocol::assumedReceiverVersion when the hello had none.
    std::int64_t protocolVersion() const;

    bool operator==(const PhoneInfo&) const = default;
};

struct PhoneInfoError {
    enum class Kind {
        notAnObject,
        missingKey, // a required key is absent or null
        wrongType, // a key is present with a value of the wrong kind
    };
    Kind kind;
    std::string key; // empty for notAnObject
};

// Reads a hello's JSON object. "pixelsWide", "pixelsHigh" (integers) and "scale" (a number) are
// required; "device", "id", "wifiCode" (strings) and "pv" (an integer) may be missing or null.
// Any key that is present with a value of the wrong kind fails the whole decoding, as does an
// integer outside the signed 64-bit range. An integer may arrive as a number with a zero
// fraction (1170.0); a fractional value is the wrong kind. Unknown keys are ignored.
tl::expected<PhoneInfo, PhoneInfoError> decodePhoneInfo(const nlohmann::json& object);

} // namespace tarn
