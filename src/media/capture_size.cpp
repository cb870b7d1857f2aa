/*
 * Works out the size of a stream's picture for mirror and extend mode by scaling the source's
 * sides by the quality's factor.
 */
#include "media/capture_size.h"

#include <cstdint>

namespace tarn {

namespace {

int scaledEven(std::int64_t side, double factor)
{
    const auto scaled = static_cast<std::int64_t>(static_cast<double>(side) * factor);
    // Clearing the lowest bit makes an odd side even: 1179 at a factor of 0.5 gives 589.5, cut to
    // 589, then 588.
    return static_cast<int>(scaled & ~std::int64_t{1});
}

} // namespace

PixelSize captureSize(PixelSize source, StreamQuality quality)
{
    const double factor = scale(quality);
    return {scaledEven(source.width, factor), scaledEven(source.height, factor)};
}

PixelSize mirrorCaptureSize(const CaptureDisplay& display, const std::optional<PixelSize>& modePixels,
                            StreamQuality quality)
{
    return captureSize(modePixels.value_or(PixelSize{display.width, display.height}), quality);
}

// The sides are made even before scaling as well as after, so an odd hello side counts as one
// pixel less.
PixelSize extendCaptureSize(const ReceiverScreen& hello, StreamQuality quality)
{
    const double factor = scale(quality);
    return {scaledEven(hello.pixelsWide / 2 * 2, factor), scaledEven(hello.pixelsHigh / 2 * 2, factor)};
}

} // namespace tarn
