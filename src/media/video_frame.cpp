/*
 * Keeps a picture's planes back to back in one buffer and hands out views into it. The
 * constructor, the offsets and the view sizes all rest on stride and planeRows, so a change to the
 * layout belongs there. The views own nothing and are valid only as long as the frame.
 */
#include "media/video_frame.h"

#include <cassert>

namespace tarn {

VideoFrame::VideoFrame(PixelFormat format, int width, int height)
    : pixelFormat(format), frameWidth(width), frameHeight(height)
{
    assert(width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0);
    // A 4 × 2 NV12 frame takes 4 × 2 bytes for Y and 4 × 1 for UV, 12 in all; as BGRA it takes 16
    // × 2 = 32.
    std::size_t size = 0;
    for (int i = 0; i < planeCount(); ++i) {
        size += static_cast<std::size_t>(stride(i)) * static_cast<std::size_t>(planeRows(i));
    }
    pixels.resize(size);
}

int VideoFrame::stride(int plane) const
{
    if (pixelFormat == PixelFormat::bgra) {
        return frameWidth * 4;
    }
    (void)plane; // both NV12 planes are `width` bytes wide: Y per pixel, UV per pixel pair
    return frameWidth;
}

int VideoFrame::planeRows(int plane) const
{
    return plane == 0 ? frameHeight : frameHeight / 2;
}

std::span<std::byte> VideoFrame::plane(int plane)
{
    // Plane 1 starts right after plane 0's bytes, without padding: at byte 8 in a 4 × 2 NV12
    // frame.
    const auto offset = plane == 0 ? 0 : static_cast<std::size_t>(stride(0)) * static_cast<std::size_t>(planeRows(0));
    const auto size = static_cast<std::size_t>(stride(plane)) * static_cast<std::size_t>(planeRows(plane));
    return std::span<std::byte>(pixels).subspan(offset, size);
}

std::span<const std::byte> VideoFrame::plane(int plane) const
{
    const auto offset = plane == 0 ? 0 : static_cast<std::size_t>(stride(0)) * static_cast<std::size_t>(planeRows(0));
    const auto size = static_cast<std::size_t>(stride(plane)) * static_cast<std::size_t>(planeRows(plane));
    return std::span<const std::byte>(pixels).subspan(offset, size);
}

} // namespace tarn
