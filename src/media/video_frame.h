#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "session/media_pipeline.h"

namespace tarn {

// How a captured picture's pixels are laid out in memory.
enum class PixelFormat {
    nv12, // a Y plane, then one plane of interleaved U and V at half resolution (BT.601, limited range)
    bgra, // one plane, four bytes per pixel in B, G, R, A order
};

// A captured picture the encoder can read: tightly packed planes owned by the frame. The capture
// pipeline fills it once and never writes to it after handing it on, so any thread may read it.
class VideoFrame final : public PixelBuffer {
public:
    // A frame of width × height pixels (both even and positive) with zeroed planes.
    VideoFrame(PixelFormat format, int width, int height);

    PixelFormat format() const { return pixelFormat; }
    int width() const { return frameWidth; }
    int height() const { return frameHeight; }

    // Plane 0 is Y (NV12) or the BGRA pixels; plane 1 is the interleaved UV plane (NV12 only).
    int planeCount() const { return pixelFormat == PixelFormat::nv12 ? 2 : 1; }
    int stride(int plane) const;
    int planeRows(int plane) const;
    std::span<std::byte> plane(int plane);
    std::span<const std::byte> plane(int plane) const;

private:
    PixelFormat pixelFormat;
    int frameWidth;
    int frameHeight;
    std::vector<std::byte> pixels;
};

} // namespace tarn
