// The X11 capture path: BGRX → NV12 conversion and scaling with libyuv, and MIT-SHM grabs from
// a private Xvfb. Run a release build: build/<dir>/bench/tarn_capture_bench
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/linux/frames/frame_conversion.h"
#include "platform/linux/x11/shm_image.h"
#include "platform/linux/x11/x11_monitors.h"
#include "platform/linux/x11/xcb_handles.h"
#include "support/xvfb.h"

namespace tarn {
namespace {

using frames::ScaleMethod;

// Desktop-like content: flat panels with rows of small dark strokes.
std::vector<std::uint32_t> makeDesktop(int width, int height)
{
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    // The fixed seed gives the same picture in each run, so every scale method at one source size
    // is timed on identical pixels.
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The left fifth is a dark panel and the rest a light one: at width 1920, columns 0 to
            // 383 are dark.
            std::uint32_t colour = x < width / 5 ? 0x2d2f36 : 0xf4f4f4;
            // Strokes are confined to 9 of every 14 rows and 6 of every 8 columns, which leaves
            // flat gaps between lines and between characters.
            if (y % 14 < 9 && x % 8 < 6) {
                seed = seed * 1664525U + 1013904223U;
                // The top four bits range over 0 to 15, so about 5 in 16 of these pixels turn
                // dark. The high bits are used because the low bits of such a generator repeat
                // after short periods.
                if ((seed >> 28) < 5) {
                    colour = 0x202020;
                }
            }
            pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] = colour;
        }
    }
    return pixels;
}

// Arguments: source width, source height, frame width, frame height, scale method.
void convert(benchmark::State& state)
{
    const int inW = static_cast<int>(state.range(0));
    const int inH = static_cast<int>(state.range(1));
    const auto desktop = makeDesktop(inW, inH);
    // The target frame and the scratch are made once, ahead of the timed loop, and handed to every
    // iteration, so their construction is not measured.
    VideoFrame frame(PixelFormat::nv12, static_cast<int>(state.range(2)), static_cast<int>(state.range(3)));
    frames::ConversionScratch scratch;
    // Rows are packed without padding, hence a stride of four bytes per pixel: 7680 for a width of
    // 1920. On a little-endian machine 0x2d2f36 lies in memory as 36 2f 2d 00, which is the B, G,
    // R, X order the conversion reads.
    const frames::BgrxPicture picture{reinterpret_cast<const std::uint8_t*>(desktop.data()), inW * 4, inW, inH};
    const auto method = static_cast<ScaleMethod>(state.range(4));
    for (auto _ : state) {
        frames::convertBgrx(picture, frame, scratch, method);
        benchmark::DoNotOptimize(frame.plane(0).data());
    }
}

constexpr auto thenConvert = static_cast<std::int64_t>(ScaleMethod::scaleThenConvert);
constexpr auto thenScale = static_cast<std::int64_t>(ScaleMethod::convertThenScale);
constexpr auto i420 = static_cast<std::int64_t>(ScaleMethod::viaI420);

// The first two rows keep the source size, so they run with one method only. The others compare
// all three methods at three quarters of the size (1920 to 1440, 2880 to 2160) and at half (1920
// to 960).
BENCHMARK(convert)
    ->ArgNames({"inW", "inH", "outW", "outH", "method"})
    ->Args({1920, 1080, 1920, 1080, thenScale})
    ->Args({2880, 1800, 2880, 1800, thenScale})
    ->Args({1920, 1080, 1440, 810, thenConvert})
    ->Args({1920, 1080, 1440, 810, thenScale})
    ->Args({1920, 1080, 1440, 810, i420})
    ->Args({1920, 1080, 960, 540, thenConvert})
    ->Args({1920, 1080, 960, 540, thenScale})
    ->Args({1920, 1080, 960, 540, i420})
    ->Args({2880, 1800, 2160, 1350, thenConvert})
    ->Args({2880, 1800, 2160, 1350, thenScale})
    ->Args({2880, 1800, 2160, 1350, i420})
    ->Unit(benchmark::kMillisecond);

// One MIT-SHM grab of a width × height rectangle of a private Xvfb's root window.
void shmGrab(benchmark::State& state)
{
    // Static, because the benchmark library may call this function several times per size: one
    // server serves them all. Its screen is as large as the largest rectangle registered below, so
    // each grab starting at 0, 0 fits.
    static test::Xvfb server("2880x1800x24");
    if (server.display().empty()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    xcb_screen_t* screen = nullptr;
    auto connection = x11::connectTo(server.display().c_str(), &screen);
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    // Four bytes per pixel, 8294400 for 1920 × 1080. Without a connection the image stays null, so
    // both failures end in the check that follows.
    auto image = connection ? x11::ShmImage::make(connection.get(), static_cast<std::size_t>(width) * height * 4) : nullptr;
    if (!image) {
        state.SkipWithError("no MIT-SHM");
        return;
    }
    for (auto _ : state) {
        if (!image->grab(screen->root, 0, 0, width, height)) {
            // SkipWithError only marks the run as failed and does not leave the loop, hence the
            // break.
            state.SkipWithError("grab failed");
            break;
        }
        benchmark::DoNotOptimize(image->data());
    }
    // The image goes first, while the connection it was made from is still open.
    image.reset();
}
BENCHMARK(shmGrab)->ArgNames({"w", "h"})->Args({1920, 1080})->Args({2880, 1800})->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tarn
