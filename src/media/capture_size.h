#pragma once

#include "platform/capture_service.h"
#include "platform/media_pipeline.h"
#include "protocol/stream_quality.h"

namespace tarn {

// The size captured from a source of width × height pixels at a quality: each side times the
// quality's scale, truncated, then rounded down to even.
PixelSize captureSize(PixelSize source, StreamQuality quality);

// Mirror mode: the display's current mode in pixels, else the size the capture service lists.
PixelSize mirrorCaptureSize(const CaptureDisplay& display, const std::optional<PixelSize>& modePixels,
                            StreamQuality quality);

// Extend mode: the receiver's screen, each side first rounded down to even.
PixelSize extendCaptureSize(const ReceiverScreen& screen, StreamQuality quality);

} // namespace tarn
