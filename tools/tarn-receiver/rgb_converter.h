#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVFrame;
struct SwsContext;

namespace tarn::receiver {

// Packed pixels, rows `stride` bytes apart.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
    std::vector<std::uint8_t> pixels;
};

// Decoded pictures to packed RGB through swscale, honouring the picture's colour matrix and
// range. The scaling context and the target's memory are kept while the size stays the same,
// so converting allocates nothing per picture. One thread at a time.
class RgbConverter {
public:
    enum class Layout {
        rgb24, // R, G, B bytes (PNG)
        rgb32, // 32-bit words 0xffRRGGBB in the machine's byte order (QImage::Format_RGB32)
    };

    explicit RgbConverter(Layout layout);
    ~RgbConverter();
    RgbConverter(const RgbConverter&) = delete;
    RgbConverter& operator=(const RgbConverter&) = delete;

    // Fills `out` with the picture at its own size; false when swscale cannot convert it.
    bool convert(const AVFrame& frame, RgbImage& out);

private:
    Layout layout;
    SwsContext* context = nullptr;
    int contextWidth = 0;
    int contextHeight = 0;
    int contextFormat = -1;
    int detailsMatrix = -1; // the colour details last given to `context`
    int detailsFullRange = -1;
};

} // namespace tarn::receiver
