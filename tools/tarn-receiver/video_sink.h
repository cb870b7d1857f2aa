#pragma once

#include <cstddef>
#include <span>

#include "tarn-receiver/payload_check.h"

namespace tarn::receiver {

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
};

} // namespace tarn::receiver
