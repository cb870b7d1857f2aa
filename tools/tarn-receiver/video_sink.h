#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "tarn-receiver/payload_check.h"

namespace tarn::receiver {

// What a decoding sink has made of the stream so far, over all connections.
struct DecodeCounts {
    std::int64_t decoded = 0;      // pictures that came out of the decoder whole
    std::int64_t keyframes = 0;    // of them, keyframes
    std::int64_t decodeErrors = 0; // access units refused, skipped or without a picture, and corrupt pictures
    int profile = 0;               // profile_idc of the stream (100 is High); 0 before the first picture
    int width = 0;                 // of the last picture; 0 before the first
    int height = 0;

    bool operator==(const DecodeCounts&) const = default;
};

// Where video goes once it passed the checks: the place for a decoder and a window. Called on
// the receiver's queue, in arrival order.
class VideoSink {
public:
    virtual ~VideoSink() = default;

    // A sender connection became ready: what follows is a new stream (a decoder starts afresh
    // and waits for parameter sets and a keyframe).
    virtual void streamStarted() = 0;

    // One access unit in Annex B form, valid during the call only.
    virtual void accessUnit(const VideoHeader& header, const AnnexBSummary& units, std::span<const std::byte> annexB) = 0;

    // A sink that decodes says how far it got; one that only looks at the bytes has nothing.
    virtual std::optional<DecodeCounts> decodeCounts() const { return std::nullopt; }
};

} // namespace tarn::receiver
