#include "platform/linux/frames/frame_conversion.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include <libyuv/convert.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

namespace tarn::frames {

namespace {

std::uint8_t* bytes(std::span<std::byte> plane) { return reinterpret_cast<std::uint8_t*>(plane.data()); }

// Grows the buffer but does not shrink it, so frames of a steady size allocate once. Growing may
// move the storage: pointers from an earlier call on the same buffer are then invalid.
std::uint8_t* sized(std::vector<std::uint8_t>& buffer, std::size_t size)
{
    if (buffer.size() < size) {
        buffer.resize(size);
    }
    return buffer.data();
}

// X leaves the fourth byte of a 24-bit pixel at zero; a BGRA consumer must see it opaque.
void makeOpaque(VideoFrame& frame)
{
    auto* pixel = reinterpret_cast<std::uint32_t*>(frame.plane(0).data());
    // Counts the whole plane, including any padding at the row ends.
    const std::size_t count = frame.plane(0).size() / 4;
    for (std::size_t i = 0; i < count; ++i) {
        pixel[i] |= 0xff000000u;
    }
}

void toBgra(const BgrxPicture& in, VideoFrame& out)
{
    if (in.width == out.width() && in.height == out.height()) {
        libyuv::ARGBCopy(in.pixels, in.stride, bytes(out.plane(0)), out.stride(0), in.width, in.height);
    } else {
        libyuv::ARGBScale(in.pixels, in.stride, in.width, in.height, bytes(out.plane(0)), out.stride(0), out.width(),
                          out.height(), libyuv::kFilterBox);
    }
    // Has to come last, as the copy or scale overwrites the fourth byte.
    makeOpaque(out);
}

void toNv12(const BgrxPicture& in, VideoFrame& out, ConversionScratch& scratch, ScaleMethod method)
{
    std::uint8_t* outY = bytes(out.plane(0));
    std::uint8_t* outUV = bytes(out.plane(1));
    const int w = out.width();
    const int h = out.height();
    // With equal sizes there is nothing to scale, so the method and the scratch are not used.
    if (in.width == w && in.height == h) {
        libyuv::ARGBToNV12(in.pixels, in.stride, outY, out.stride(0), outUV, out.stride(1), w, h);
        return;
    }
    const int inW = in.width;
    const int inH = in.height;
    // Chroma is halved in both directions and rounded up, so an odd last column or row still gets
    // a sample: 5x3 has 3x2 chroma.
    const int halfW = (inW + 1) / 2;
    const int halfH = (inH + 1) / 2;
    switch (method) {
    // Scales all four channels, then converts at the output size; scratch holds one tightly packed
    // 32-bit picture of that size.
    case ScaleMethod::scaleThenConvert: {
        std::uint8_t* scaled = sized(scratch.first, static_cast<std::size_t>(w) * h * 4);
        libyuv::ARGBScale(in.pixels, in.stride, inW, inH, scaled, w * 4, w, h, libyuv::kFilterBox);
        libyuv::ARGBToNV12(scaled, w * 4, outY, out.stride(0), outUV, out.stride(1), w, h);
        return;
    }
    case ScaleMethod::convertThenScale: {
        const std::size_t ySize = static_cast<std::size_t>(inW) * inH;
        // One buffer holds both planes, with UV right after Y. For 5x3 that is 15 bytes of Y and 3
        // * 2 * 2 = 12 of UV, 27 in all.
        std::uint8_t* y = sized(scratch.first, ySize + static_cast<std::size_t>(halfW) * 2 * halfH);
        std::uint8_t* uv = y + ySize;
        libyuv::ARGBToNV12(in.pixels, in.stride, y, inW, uv, halfW * 2, inW, inH);
        libyuv::NV12Scale(y, inW, uv, halfW * 2, inW, inH, outY, out.stride(0), outUV, out.stride(1), w, h,
                          libyuv::kFilterBox);
        return;
    }
    case ScaleMethod::viaI420: {
        const std::size_t ySize = static_cast<std::size_t>(inW) * inH;
        const std::size_t cSize = static_cast<std::size_t>(halfW) * halfH;
        // Y, U and V lie one after another in the first buffer. The second takes the scaled U and
        // V, because the first is still being read while they are written.
        std::uint8_t* y = sized(scratch.first, ySize + 2 * cSize);
        libyuv::ARGBToI420(in.pixels, in.stride, y, inW, y + ySize, halfW, y + ySize + cSize, halfW, inW, inH);
        const std::size_t outC = static_cast<std::size_t>(w / 2) * (h / 2);
        std::uint8_t* u = sized(scratch.second, 2 * outC);
        libyuv::I420Scale(y, inW, y + ySize, halfW, y + ySize + cSize, halfW, inW, inH, outY, out.stride(0), u, w / 2,
                          u + outC, w / 2, w, h, libyuv::kFilterBox);
        // Y was scaled straight into the frame; the separate U and V still have to be interleaved
        // into NV12's single chroma plane.
        libyuv::MergeUVPlane(u, w / 2, u + outC, w / 2, outUV, out.stride(1), w / 2, h / 2);
        return;
    }
    }
}

const std::uint8_t* bytes(std::span<const std::byte> plane) { return reinterpret_cast<const std::uint8_t*>(plane.data()); }

} // namespace

PixelRect evenAligned(PixelRect area, int width, int height)
{
    const int left = std::max(area.x, 0) & ~1;
    const int top = std::max(area.y, 0) & ~1;
    const int right = std::min(area.x + std::max(area.width, 0), width);
    const int bottom = std::min(area.y + std::max(area.height, 0), height);
    if (right <= left || bottom <= top) {
        return {};
    }
    return {left, top, ((right + 1) & ~1) - left, ((bottom + 1) & ~1) - top};
}

void convertBgrxArea(const BgrxPicture& in, VideoFrame& out, int x, int y)
{
    assert(x % 2 == 0 && y % 2 == 0 && in.width % 2 == 0 && in.height % 2 == 0);
    assert(x >= 0 && y >= 0 && x + in.width <= out.width() && y + in.height <= out.height());
    if (out.format() == PixelFormat::bgra) {
        const int stride = out.stride(0);
        std::uint8_t* to = bytes(out.plane(0)) + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
        libyuv::ARGBCopy(in.pixels, in.stride, to, stride, in.width, in.height);
        for (int row = 0; row < in.height; ++row) {
            auto* pixel = reinterpret_cast<std::uint32_t*>(to + static_cast<std::size_t>(row) * stride);
            for (int i = 0; i < in.width; ++i) {
                pixel[i] |= 0xff000000u;
            }
        }
        return;
    }
    // The UV plane is as many bytes wide as the Y plane: pixel pair x / 2 starts at byte x.
    const int yStride = out.stride(0);
    const int uvStride = out.stride(1);
    libyuv::ARGBToNV12(in.pixels, in.stride,
                       bytes(out.plane(0)) + static_cast<std::size_t>(y) * yStride + static_cast<std::size_t>(x), yStride,
                       bytes(out.plane(1)) + static_cast<std::size_t>(y / 2) * uvStride + static_cast<std::size_t>(x),
                       uvStride, in.width, in.height);
}

void copyArea(const VideoFrame& from, VideoFrame& to, PixelRect area)
{
    assert(from.format() == to.format() && from.width() == to.width() && from.height() == to.height());
    if (area.empty()) {
        return;
    }
    const int bytesPerPixel = from.format() == PixelFormat::bgra ? 4 : 1;
    for (int plane = 0; plane < from.planeCount(); ++plane) {
        // Plane 1 (NV12's UV) has half the rows, each pixel pair two bytes: the same columns.
        const int top = plane == 0 ? area.y : area.y / 2;
        const int rows = plane == 0 ? area.height : area.height / 2;
        const int stride = from.stride(plane);
        const std::size_t offset =
            static_cast<std::size_t>(top) * stride + static_cast<std::size_t>(area.x) * bytesPerPixel;
        libyuv::CopyPlane(bytes(from.plane(plane)) + offset, stride, bytes(to.plane(plane)) + offset, stride,
                          area.width * bytesPerPixel, rows);
    }
}

void convertBgrx(const BgrxPicture& in, VideoFrame& out, ConversionScratch& scratch, ScaleMethod method)
{
    if (out.format() == PixelFormat::bgra) {
        toBgra(in, out);
    } else {
        toNv12(in, out, scratch, method);
    }
}

void compositeCursor(std::uint8_t* pixels, int stride, int width, int height, const CursorImage& cursor, int left,
                     int top)
{
    // Clips the cursor to the picture. A cursor 16 wide at left = -3 covers x from 0 to 12 and is
    // read from its column 3 on. Wholly outside, the ranges are empty and nothing is drawn.
    const int x0 = std::max(left, 0);
    const int y0 = std::max(top, 0);
    const int x1 = std::min(left + cursor.width, width);
    const int y1 = std::min(top + cursor.height, height);
    for (int y = y0; y < y1; ++y) {
        const std::uint32_t* source = cursor.argb.data() + static_cast<std::size_t>(y - top) * cursor.width;
        std::uint8_t* row = pixels + static_cast<std::size_t>(y) * stride;
        for (int x = x0; x < x1; ++x) {
            const std::uint32_t argb = source[x - left];
            const std::uint32_t alpha = argb >> 24;
            // Fully transparent pixels leave the picture as it is.
            if (alpha == 0) {
                continue;
            }
            std::uint8_t* pixel = row + static_cast<std::size_t>(x) * 4;
            // Premultiplied "over": the cursor's colour plus what shows through it.
            for (int channel = 0; channel < 3; ++channel) {
                // Channel 0 is blue, the lowest byte of the value and the first in memory. The
                // picture's fourth byte is not touched.
                const std::uint32_t top8 = (argb >> (8 * channel)) & 0xff;
                // Colour 64 at alpha 128 over 200: 200 * 127 = 25400, rounded division by 255
                // gives 100, and the result is 164. The cap at 255 keeps colour larger than its
                // alpha from wrapping round.
                const std::uint32_t below = pixel[channel] * (255 - alpha);
                pixel[channel] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, top8 + (below + 127) / 255));
            }
        }
    }
}

} // namespace tarn::frames
