// Encoding NV12 frames of a scrolling synthetic desktop with the x264 backend, for each quality
// at the size it captures a 1920x1080 and a 2880x1800 screen.
// Run a release build: build/<dir>/bench/tarn_encoder_bench
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include <filesystem>

#include <benchmark/benchmark.h>

#include "diagnostics/log.h"

#include "platform/video_encoder.h"
#include "platform/linux/x264/x264_encoder.h"
#include "platform/linux/x264/x264_params.h"
#include "protocol/stream_quality.h"

namespace tarn {
namespace {

// A page of glyph-like strokes twice the picture's height; frames are windows into it.
std::vector<std::uint8_t> makePage(int width, int height)
{
    // Luma only, with 235 as the blank paper. Two picture heights leave room for the scroll: the
    // last frame starts at row 236, so a picture must be at least 236 rows high, and the smallest
    // one below has 540.
    std::vector<std::uint8_t> page(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 2, 235);
    std::uint32_t seed = 12345;
    for (int y = 0; y < height * 2; ++y) {
        for (int x = width / 8; x < width; ++x) {
            // Each 8x14 cell holds a 6x9 glyph; the rest stays blank as letter and line spacing.
            if (y % 14 < 9 && x % 8 < 6) {
                // The fixed seed and wrapping 32-bit arithmetic give the same page in each run, so
                // runs can be compared. The top four bits are tested because the low bits of such
                // a generator repeat quickly; 5 of their 16 values draw ink, about 31% of a glyph.
                seed = seed * 1664525U + 1013904223U;
                if ((seed >> 28) < 5) {
                    page[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] = 30;
                }
            }
        }
    }
    return page;
}

// Sends one frame at a time and waits for its output, so a sample is the latency of a single
// frame, not the throughput of a filled queue.
void encodeDesktop(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const auto quality = allStreamQualities[static_cast<std::size_t>(state.range(2))];
    // Keep the "encoder ready" line out of the user's own log.
    Log::configure({.directory = std::filesystem::temp_directory_path() / "tarn-encoder-bench"});
    const auto page = makePage(width, height);
    std::mutex mutex;
    std::condition_variable done;
    int outputs = 0;
    std::vector<std::size_t> keyframeSizes;
    // Made after the mutex, the counter and the sizes that its callback captures by reference, so
    // it is destroyed before them.
    auto made = makeX264Encoder({.width = width, .height = height, .averageBitRate = averageBitRate(quality), .qualityName = std::string(text(quality))},
                                {.output = [&](std::int32_t status, const EncodedAccessUnit* unit, std::int64_t) {
                                     std::lock_guard lock(mutex);
                                     if (status == EncodeStatus::ok && unit->keyframe) {
                                         keyframeSizes.push_back(unit->accessUnit.size());
                                     }
                                     // Failed outputs count too; otherwise the loop below would go
                                     // on waiting for a frame that ended in an error.
                                     ++outputs;
                                     done.notify_one();
                                 }});
    if (!made) {
        state.SkipWithError(made.error().c_str());
        return;
    }
    auto& encoder = **made;
    std::vector<std::shared_ptr<VideoFrame>> frames;
    for (int i = 0; i < 60; ++i) {
        auto frame = std::make_shared<VideoFrame>(PixelFormat::nv12, width, height);
        // Frame 10 starts at row 40. The plane is filled in one copy, which needs its rows to lie
        // without padding.
        std::memcpy(frame->plane(0).data(), page.data() + static_cast<std::size_t>(i * 4) * static_cast<std::size_t>(width),
                    frame->plane(0).size());
        std::memset(frame->plane(1).data(), 128, frame->plane(1).size());
        frames.push_back(std::move(frame));
    }
    std::vector<double> millis;
    int submitted = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // A keyframe every 120 frames, as a receiver's request would force one.
        encoder.encodeFrame(frames[static_cast<std::size_t>(submitted % 60)], std::chrono::nanoseconds(0), 0, submitted % 120 == 0);
        // The predicate below compares totals: after the third frame it needs three outputs. An
        // output that came before the lock was taken is seen at once, so no wake-up is lost.
        ++submitted;
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return outputs == submitted; });
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(millis.begin(), millis.end());
    state.counters["median_ms"] = millis[millis.size() / 2];
    // With 600 samples this is index 570 of the sorted list.
    state.counters["p95_ms"] = millis[millis.size() * 95 / 100];
    std::lock_guard lock(mutex);
    if (!keyframeSizes.empty()) {
        state.counters["keyframe_kB_first"] = double(keyframeSizes.front()) / 1000.0;
        state.counters["keyframe_kB_max"] = double(*std::max_element(keyframeSizes.begin(), keyframeSizes.end())) / 1000.0;
    }
}
// Width, height, quality (0 best, 1 balanced, 2 fast).
BENCHMARK(encodeDesktop)
    ->ArgNames({"w", "h", "quality"})
    ->Args({1920, 1080, 0})
    ->Args({1440, 810, 1})
    ->Args({960, 540, 2})
    ->Args({2880, 1800, 0})
    ->Args({2160, 1350, 1})
    ->Args({1440, 900, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(600);

} // namespace
} // namespace tarn
