#pragma once

#include <cstdint>
#include <string>

#include <x264.h>

#include "platform/video_encoder.h"

namespace tarn {

// The VBV buffer, in frames of the average bit rate. One frame starves the keyframe of a static
// desktop (a page of small text decodes at 17–20 dB and stays smeared until something moves);
// ten frames give readable keyframes (≥ 35 dB) of at most 10/60 s of data at the average rate.
inline constexpr int lowLatencyVbvFrames = 10;
// Without the low-latency rate control the buffer holds one second.
inline constexpr int relaxedVbvFrames = expectedFrameRate;

// Whether the low-latency rate control is used for a picture of this size: the preference, when
// set, can only turn it off; the longer side must not exceed maxLowLatencySide.
bool useLowLatencyRateControl(const EncoderSettings& settings);

// "encoder ready: 1920x1080 H.264 18Mbps quality=best lowLatencyRC=true"
std::string encoderReadyLine(const EncoderSettings& settings, bool lowLatency);

// Fills `param` for `settings`. Returns false when x264 rejects the preset or the profile.
bool fillX264Params(x264_param_t& param, const EncoderSettings& settings, bool lowLatency);

} // namespace tarn
