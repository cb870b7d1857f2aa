/*
 * Converts capture modes to their wire texts and back; both functions must use the same words for
 * a round trip.
 */
#include "protocol/capture_mode.h"

namespace tarn {

std::optional<CaptureMode> captureModeFromText(std::string_view text)
{
    if (text == "mirror") {
        return CaptureMode::mirror;
    }
    if (text == "extend") {
        return CaptureMode::extend;
    }
    return std::nullopt;
}

std::string_view text(CaptureMode mode)
{
    return mode == CaptureMode::mirror ? "mirror" : "extend";
}

} // namespace tarn
