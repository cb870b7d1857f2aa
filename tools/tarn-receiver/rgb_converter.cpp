#include "tarn-receiver/rgb_converter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace tarn::receiver {

namespace {

int swsMatrix(AVColorSpace space)
{
    switch (space) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return SWS_CS_ITU601; // the sender's encoder writes BT.601; unspecified reads as that too
    }
}

} // namespace

RgbConverter::RgbConverter(Layout layout) : layout(layout) {}

RgbConverter::~RgbConverter() { sws_freeContext(context); }

bool RgbConverter::convert(const AVFrame& frame, RgbImage& out)
{
    const AVPixelFormat target = layout == Layout::rgb24 ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_RGB32;
    const auto source = static_cast<AVPixelFormat>(frame.format);
    // A change of size or format makes a new context, which has the default colour details.
    const bool fresh = context == nullptr || frame.width != contextWidth || frame.height != contextHeight ||
                       frame.format != contextFormat;
    contextWidth = frame.width;
    contextHeight = frame.height;
    contextFormat = frame.format;
    context = sws_getCachedContext(context, frame.width, frame.height, source, frame.width, frame.height, target,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (context == nullptr) {
        return false;
    }
    // Setting the colour details rebuilds swscale's tables: only for a new context or new details.
    const int matrix = swsMatrix(frame.colorspace);
    const int fullRange = frame.color_range == AVCOL_RANGE_JPEG || source == AV_PIX_FMT_YUVJ420P ? 1 : 0;
    if (fresh || matrix != detailsMatrix || fullRange != detailsFullRange) {
        sws_setColorspaceDetails(context, sws_getCoefficients(matrix), fullRange, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                 0, 1 << 16, 1 << 16);
        detailsMatrix = matrix;
        detailsFullRange = fullRange;
    }

    const std::size_t bytesPerPixel = layout == Layout::rgb24 ? 3 : 4;
    // Rows padded to 64 bytes: swscale writes whole vectors.
    const std::size_t stride = (static_cast<std::size_t>(frame.width) * bytesPerPixel + 63) & ~std::size_t{63};
    out.width = frame.width;
    out.height = frame.height;
    out.stride = stride;
    out.pixels.resize(stride * static_cast<std::size_t>(frame.height));
    std::uint8_t* planes[4] = {out.pixels.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {static_cast<int>(stride), 0, 0, 0};
    return sws_scale(context, frame.data, frame.linesize, 0, frame.height, planes, strides) == frame.height;
}

} // namespace tarn::receiver
