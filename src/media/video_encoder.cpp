/*
 * Decides whether the encoder uses low-latency rate control and words the log line for a ready
 * encoder.
 */
#include "media/video_encoder.h"

#include <algorithm>

#include <fmt/format.h>

namespace tarn {

bool useLowLatencyRateControl(const EncoderSettings& settings)
{
    // The longer side decides, so portrait and landscape are treated alike; an explicit preference
    // cannot override this limit.
    const bool fits = std::max(settings.width, settings.height) <= maxLowLatencySide;
    return settings.lowLatencyPreference.value_or(true) && fits;
}

std::string encoderReadyLine(const EncoderSettings& settings, bool lowLatency)
{
    return fmt::format("encoder ready: {}x{} H.264 {}Mbps quality={} lowLatencyRC={}", settings.width, settings.height,
                       averageBitRate(settings.quality) / 1'000'000, text(settings.quality), lowLatency ? "true" : "false");
}

} // namespace tarn
