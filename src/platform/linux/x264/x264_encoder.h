#pragma once

#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "platform/video_encoder.h"
#include "runtime/clock.h"
#include "runtime/queue.h"

namespace tarn {

// Everything the x264 encoder needs besides its settings.
struct X264EncoderEnvironment {
    EncodeOutputHandler output;
    // Counts the longest keyframe interval in time; must outlive the encoder's queue work.
    const Clock* clock = &SystemClock::shared();
    // The encoder's own thread; a new serial queue "sender.encoder" when empty. Tests may pass a
    // queue they drive.
    std::shared_ptr<Queue> queue{};
};

// An H.264 High-profile encoder on libx264 tuned for latency: no B-frames, zero frame delay,
// sliced threads, ABR at the quality's bit rate. BGRA frames are converted to NV12 (BT.601,
// limited range, as the VUI says) on the encoder's thread. Writes "encoder ready: …" when it is
// ready and "FATAL: VTCompressionSessionCreate failed" when it cannot be made.
tl::expected<std::unique_ptr<VideoEncoder>, std::string> makeX264Encoder(const EncoderSettings& settings,
                                                                          X264EncoderEnvironment environment);

} // namespace tarn
