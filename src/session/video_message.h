#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "session/bytes.h"

namespace tarn {

// The Annex B start code put in front of every NAL unit of a video message.
inline constexpr std::array<std::byte, 4> startCode{std::byte{0}, std::byte{0}, std::byte{0}, std::byte{1}};

// Slack reserved beyond the access unit for the parameter sets and their start codes.
inline constexpr std::size_t videoMessageSlack = 128;

// One access unit as the encoder delivers it.
struct EncodedAccessUnit {
    // NAL units, each preceded by its length as 4 bytes big-endian.
    std::span<const std::byte> accessUnit;
    bool keyframe = false;
    // The parameter sets, put in front of the NAL units on keyframes only. Empty when the
    // encoder could not give one; that one is then left out.
    std::span<const std::byte> sps;
    std::span<const std::byte> pps;
};

// `{"cap":C,"snd":S}`: capture and send times in milliseconds since 1970.
std::string videoHeader(std::int64_t cap, std::int64_t snd);

// The complete framed video message, ready to send: the 4-byte length, the header, then the
// access unit in Annex B form (SPS and PPS first on a keyframe). Built in one allocation and
// one copy of the frame's data. A NAL length that points past the end of the access unit ends
// the walk; the NAL units before it are kept.
Bytes buildVideoMessage(const EncodedAccessUnit& frame, std::int64_t cap, std::int64_t snd);

} // namespace tarn
