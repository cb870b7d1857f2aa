#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tarn {

// One captured frame. Opaque to the session, which only keeps the newest one for replay; the
// capture pipeline gives it its pixels. Shared, because the pool, the encoder and the session
// may hold the same frame.
class PixelBuffer {
public:
    virtual ~PixelBuffer() = default;
};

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
    VideoFrame(PixelFormat format, int width, int height)
        : pixelFormat(format), frameWidth(width), frameHeight(height)
    {
        assert(width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0);
        std::size_t size = 0;
        for (int i = 0; i < planeCount(); ++i) {
            size += planeSize(i);
        }
        pixels.resize(size);
    }

    PixelFormat format() const { return pixelFormat; }
    int width() const { return frameWidth; }
    int height() const { return frameHeight; }

    // Plane 0 is Y (NV12) or the BGRA pixels; plane 1 is the interleaved UV plane (NV12 only).
    int planeCount() const { return pixelFormat == PixelFormat::nv12 ? 2 : 1; }
    // Both NV12 planes are `width` bytes wide: Y per pixel, UV per pixel pair.
    int stride(int /*plane*/) const { return pixelFormat == PixelFormat::bgra ? frameWidth * 4 : frameWidth; }
    int planeRows(int plane) const { return plane == 0 ? frameHeight : frameHeight / 2; }
    std::span<std::byte> plane(int plane) { return std::span<std::byte>(pixels).subspan(planeOffset(plane), planeSize(plane)); }
    std::span<const std::byte> plane(int plane) const
    {
        return std::span<const std::byte>(pixels).subspan(planeOffset(plane), planeSize(plane));
    }

private:
    std::size_t planeSize(int plane) const
    {
        return static_cast<std::size_t>(stride(plane)) * static_cast<std::size_t>(planeRows(plane));
    }
    std::size_t planeOffset(int plane) const { return plane == 0 ? 0 : planeSize(0); }

    PixelFormat pixelFormat;
    int frameWidth;
    int frameHeight;
    std::vector<std::byte> pixels;
};

} // namespace tarn
