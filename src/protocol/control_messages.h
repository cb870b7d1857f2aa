#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "protocol/capture_mode.h"

namespace tarn {

// The text of update-required, {} being the device's name. Fixed text: receivers show it to
// their user as it stands.
inline constexpr std::string_view updateRequiredMessage =
    "This {} app is too old for this Mac. Update Korvane from the App Store to reconnect.";

// The figures a ping carries to the receiver.
struct PingReport {
    std::int64_t encDrops = 0; // frames dropped at capture because the encoder was busy, session total
    std::int64_t netDrops = 0; // frames dropped at capture because sends were outstanding, session total
    std::int64_t pending = 0; // video sends not yet completed
    double inp50 = 0; // median touch latency, milliseconds
    double inp95 = 0;
    std::int64_t capFps = 0;
};

// The text of every control message the sender sends, byte for byte as the receiver expects
// it: compact JSON, members in a fixed order ("updateRequired" aside). Numbers never depend on
// the process locale and are always valid JSON (see json_number.h).
namespace ControlMessage {

// {"type":"ping","drops":…,"encDrops":…,"netDrops":…,"pending":…,"inp50":…,"inp95":…,"capFps":…}
// where drops is encDrops + netDrops and the latencies are decimal doubles.
std::string ping(const PingReport& report);

// {"type":"pong","t":…,"mt":…}: the receiver's ping time echoed, and ours, both decimal doubles.
std::string pong(double t, double mt);

// {"type":"welcome","pv":2,"min":1,"features":["text-input","display-mode","input-focus"],"mode":…}
std::string welcome(CaptureMode mode);

// {"type":"display-state","mode":…,"ready":true|false}
std::string displayState(CaptureMode mode, bool ready);

// {"type":"input-focus","editable":true}
std::string inputFocus();

// {"type":"cursor","x":%.4f,"y":%.4f,"v":1}: the cursor inside the captured display.
std::string cursor(double x, double y);

// {"type":"cursor","v":0}: the cursor left the captured display.
std::string cursorHidden();

// {"type":"cursorImg","nw":%.5f,"nh":%.5f,"ax":%.3f,"ay":%.3f,"png":"<Base64 of png>"}
std::string cursorImage(double nw, double nh, double ax, double ay, std::span<const std::byte> png);

// {"type":"updateRequired","target":"ios","store":Brand::helpURL,"message":…}, written by the
// JSON writer (member order unspecified). deviceName is the hello's PhoneInfo::deviceName();
// bytes in it that are not UTF-8 are replaced, never passed through.
std::string updateRequired(std::string_view deviceName);

} // namespace ControlMessage

} // namespace tarn
