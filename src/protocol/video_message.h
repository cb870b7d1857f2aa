#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/video_encoder.h"
#include "protocol/bytes.h"

namespace tarn {

// The Annex B start code put in front of every NAL unit of a video message.
inline constexpr std::array<std::byte, 4> startCode{std::byte{0}, std::byte{0}, std::byte{0}, std::byte{1}};

// Slack reserved beyond the access unit for the parameter sets and their start codes.
inline constexpr std::size_t videoMessageSlack = 128;

// `{"cap":C,"snd":S}`: capture and send times in milliseconds since 1970.
std::string videoHeader(std::int64_t cap, std::int64_t snd);

// The complete framed video message, ready to send: the 4-byte length, the header, then the
// access unit in Annex B form (SPS and PPS first on a keyframe). Built in one allocation and
// one copy of the frame's data. A NAL length that points past the end of the access unit ends
// the walk; the NAL units before it are kept.
Bytes buildVideoMessage(const EncodedAccessUnit& frame, std::int64_t cap, std::int64_t snd);

} // namespace tarn
