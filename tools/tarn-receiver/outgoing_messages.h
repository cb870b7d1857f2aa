#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/wire_protocol.h"

namespace tarn::receiver {

// What the receiver says about itself in its hello. Any values may be configured, including
// ones a sender must reject (a size below 320 pixels, a scale of 0.5), so that tests can drive
// those paths.
struct HelloSettings {
    std::int64_t pixelsWide = 1170;
    std::int64_t pixelsHigh = 2532;
    double scale = 3.0;
    std::string device = "Tarn Test Receiver";
    std::optional<std::string> id;
    std::optional<std::string> wifiCode;
    std::optional<std::int64_t> pv = WireProtocol::version; // nothing: the hello has no "pv"
};

// The control messages a receiver sends, as compact JSON. Strings are escaped as JSON requires;
// bytes that are not UTF-8 are replaced, never passed through.

// {"type":"hello","pixelsWide":…,"pixelsHigh":…,"scale":…,"device":…[,"id":…][,"wifiCode":…][,"pv":…]}
std::string helloMessage(const HelloSettings& hello);

// {"type":"ping","t":<milliseconds since 1970>}
std::string pingMessage(std::int64_t t);

// {"type":"touch","phase":…,"x":…,"y":…,"t":<milliseconds since 1970>}
std::string touchMessage(std::string_view phase, double x, double y, std::int64_t t);

// {"type":"scroll","dx":…,"dy":…}
std::string scrollMessage(double dx, double dy);

// {"type":<type>}: "kf", "sleeping", "closing".
std::string bareMessage(std::string_view type);

// {"type":<type>,<member>:<text>}: "key-input" with "key", "text-input" with "text",
// "display-mode" with "mode".
std::string textMemberMessage(std::string_view type, std::string_view member, std::string_view text);

// A JSON string literal for `text`, quotes included.
std::string jsonString(std::string_view text);

} // namespace tarn::receiver
