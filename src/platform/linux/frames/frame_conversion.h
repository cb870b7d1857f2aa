#pragma once

#include <cstdint>
#include <vector>

#include "platform/video_frame.h"

namespace tarn::frames {

// How a picture of another size reaches NV12. All use libyuv's box filter, which averages every
// source pixel and so keeps thin lines and text readable when shrinking.
enum class ScaleMethod {
    scaleThenConvert, // ARGBScale into a scratch picture, then ARGBToNV12
    convertThenScale, // ARGBToNV12 at full size, then NV12Scale
    viaI420,          // ARGBToI420 at full size, I420Scale, then merge U and V
};
// Measured on a 2-core machine (bench/capture_bench.cpp, CPU time): 1080p to 1440×810 takes
// 2.3 / 2.05 / 1.2 ms and to 960×540 0.7 / 0.87 / 0.84 ms in the order above; 2880×1800 to
// 2160×1350 6.2 / 5.4 / 3.0 ms. Going through I420 is fastest or close, and keeps saturated
// chroma nearest to the unscaled conversion.
inline constexpr ScaleMethod defaultScaleMethod = ScaleMethod::viaI420;

// Buffers reused from frame to frame so converting allocates nothing once warm.
struct ConversionScratch {
    std::vector<std::uint8_t> first;
    std::vector<std::uint8_t> second;
};

// A picture of 32-bit pixels in B, G, R, X order (what an X11 grab of a 24- or 32-bit screen gives).
struct BgrxPicture {
    const std::uint8_t* pixels = nullptr;
    int stride = 0; // bytes per row
    int width = 0;
    int height = 0;
};

// Fills `out` (any size, NV12 or BGRA) from `in`, scaled to fit exactly. NV12 is BT.601 limited
// range, as the encoder signals it; BGRA comes out opaque.
void convertBgrx(const BgrxPicture& in, VideoFrame& out, ConversionScratch& scratch,
                 ScaleMethod method = defaultScaleMethod);

// A rectangle of a picture, in pixels from its top-left corner.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const PixelRect&) const = default;
    bool empty() const { return width <= 0 || height <= 0; }
    std::int64_t area() const { return empty() ? 0 : std::int64_t{width} * height; }
};

// `area` clipped to a width × height picture (both even) and grown to even edges: NV12 keeps one
// chroma sample per 2 × 2 pixels, so a part converted on its own must cover whole blocks.
PixelRect evenAligned(PixelRect area, int width, int height);

// Writes `in`, the part at (x, y) of a picture of out's size, into `out` (NV12 or BGRA): the same
// pixels that converting the whole picture gives there. x, y and in's size are even.
void convertBgrxArea(const BgrxPicture& in, VideoFrame& out, int x, int y);

// Copies `area` (even-aligned) of `from` into `to`, a frame of the same size and format.
void copyArea(const VideoFrame& from, VideoFrame& to, PixelRect area);

// A cursor picture: premultiplied ARGB (as XFixes gives it), row after row, and its hot spot.
struct CursorImage {
    int width = 0;
    int height = 0;
    int xhot = 0;
    int yhot = 0;
    std::vector<std::uint32_t> argb;
};

// Draws `cursor` with its top-left corner at (left, top) of the picture, clipped to it.
void compositeCursor(std::uint8_t* pixels, int stride, int width, int height, const CursorImage& cursor, int left,
                     int top);

} // namespace tarn::frames
