#pragma once

#include <optional>
#include <string_view>

namespace tarn {

// What a session captures. The raw texts are what the wire and the settings carry.
enum class CaptureMode {
    mirror, // the main display
    extend, // a virtual display sized for the receiver
};

// Exactly "mirror" or "extend"; any other text (including other letter cases) gives no mode.
std::optional<CaptureMode> captureModeFromText(std::string_view text);

std::string_view text(CaptureMode mode);

} // namespace tarn
