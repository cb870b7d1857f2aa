// Encoding NV12 frames of a scrolling synthetic desktop with the x264 backend, for each quality
// at the size it captures a 1920x1080 and a 2880x1800 screen; and what x264's own rate control
// costs of that.
// Run a release build: build/<dir>/bench/tarn_encoder_bench
#include <algorithm>
#include <chrono>
#include <cmath>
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

// 60 pictures of the page, each scrolled 4 rows further than the one before, grey in colour.
std::vector<std::shared_ptr<VideoFrame>> scrollingFrames(int width, int height)
{
    const auto page = makePage(width, height);
    std::vector<std::shared_ptr<VideoFrame>> frames;
    for (int i = 0; i < 60; ++i) {
        auto frame = std::make_shared<VideoFrame>(PixelFormat::nv12, width, height);
        std::memcpy(frame->plane(0).data(), page.data() + static_cast<std::size_t>(i * 4) * static_cast<std::size_t>(width),
                    frame->plane(0).size());
        std::memset(frame->plane(1).data(), 128, frame->plane(1).size());
        frames.push_back(std::move(frame));
    }
    return frames;
}

void encodeDesktop(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const auto quality = allStreamQualities[static_cast<std::size_t>(state.range(2))];
    // Keep the "encoder ready" line out of the user's own log.
    Log::configure({.directory = std::filesystem::temp_directory_path() / "tarn-encoder-bench"});
    std::mutex mutex;
    std::condition_variable done;
    int outputs = 0;
    std::vector<std::size_t> keyframeSizes;
    auto made = makeX264Encoder({.width = width, .height = height, .averageBitRate = averageBitRate(quality), .qualityName = std::string(text(quality))},
                                {.output = [&](std::int32_t status, const EncodedAccessUnit* unit, std::int64_t) {
                                     std::lock_guard lock(mutex);
                                     if (status == EncodeStatus::ok && unit->keyframe) {
                                         keyframeSizes.push_back(unit->accessUnit.size());
                                     }
                                     ++outputs;
                                     done.notify_one();
                                 }});
    if (!made) {
        state.SkipWithError(made.error().c_str());
        return;
    }
    auto& encoder = **made;
    const auto frames = scrollingFrames(width, height);
    std::vector<double> millis;
    int submitted = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // A keyframe every 120 frames, as a receiver's request would force one.
        encoder.encodeFrame(frames[static_cast<std::size_t>(submitted % 60)], std::chrono::nanoseconds(0), 0, submitted % 120 == 0);
        ++submitted;
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return outputs == submitted; });
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(millis.begin(), millis.end());
    state.counters["median_ms"] = millis[millis.size() / 2];
    state.counters["p95_ms"] = millis[millis.size() * 95 / 100];
    std::lock_guard lock(mutex);
    if (!keyframeSizes.empty()) {
        state.counters["keyframe_kB_first"] = double(keyframeSizes.front()) / 1000.0;
        state.counters["keyframe_kB_max"] = double(*std::max_element(keyframeSizes.begin(), keyframeSizes.end())) / 1000.0;
    }
}

// One x264 encoder on one thread, straight through its API: the milliseconds per picture after
// the first, the bytes of the pictures after the first, their average quantiser, and each
// picture's quantiser.
struct Run {
    double millis = 0;
    double kilobytes = 0;
    double quantiser = 0;
    std::vector<int> quantisers;
};

// Encodes `count` pictures; each at quantiser `forced[i]` where given.
Run encodeWithX264(x264_param_t param, const std::vector<std::shared_ptr<VideoFrame>>& frames, int count,
                   const std::vector<int>& forced = {})
{
    Run run;
    std::unique_ptr<x264_t, void (*)(x264_t*)> handle(x264_encoder_open(&param), x264_encoder_close);
    if (!handle) {
        return run;
    }
    for (int i = 0; i < count; ++i) {
        const auto& frame = *frames[static_cast<std::size_t>(i) % frames.size()];
        x264_picture_t in;
        x264_picture_init(&in);
        in.img.i_csp = X264_CSP_NV12;
        in.img.i_plane = 2;
        for (int p = 0; p < 2; ++p) {
            in.img.plane[p] = const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(frame.plane(p).data()));
            in.img.i_stride[p] = frame.stride(p);
        }
        in.i_pts = i;
        if (static_cast<std::size_t>(i) < forced.size()) {
            in.i_qpplus1 = forced[static_cast<std::size_t>(i)] + 1;
        }
        x264_picture_t out;
        x264_nal_t* nals = nullptr;
        int nalCount = 0;
        const auto start = std::chrono::steady_clock::now();
        const int size = x264_encoder_encode(handle.get(), &nals, &nalCount, &in, &out);
        const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        run.quantisers.push_back(out.i_qpplus1 - 1);
        if (i > 0) {
            run.millis += took / (count - 1);
            run.kilobytes += double(std::max(size, 0)) / 1000.0 / (count - 1);
            run.quantiser += double(out.i_qpplus1 - 1) / (count - 1);
        }
    }
    return run;
}

// x264's own rate control needs an analysis of every picture (a reduced copy of it and a motion
// search on that); at a constant quantiser x264 does without it. The encoder's parameters for
// `best` on one thread (rc), against the same parameters without the rate control: at the
// quantisers it chose, picture by picture (replay), and at the constant one nearest to their
// average (cqp). rc − replay is the analysis; replay − cqp is what moving the quantiser from
// picture to picture costs (blocks that did not change are coded again).
void rateControlCost(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const auto frames = scrollingFrames(width, height);
    const EncoderSettings settings{.width = width, .height = height, .averageBitRate = averageBitRate(StreamQuality::best),
                                   .qualityName = "best", .sliceThreads = 1};
    x264_param_t controlled;
    if (!fillX264Params(controlled, settings, true)) {
        state.SkipWithError("x264 rejected the parameters");
        return;
    }
    Run withRateControl;
    Run replay;
    Run constant;
    for (auto _ : state) {
        withRateControl = encodeWithX264(controlled, frames, 300);
        x264_param_t fixed = controlled;
        fixed.rc.i_rc_method = X264_RC_CQP;
        fixed.rc.i_qp_constant = static_cast<int>(std::lround(withRateControl.quantiser));
        fixed.rc.i_vbv_max_bitrate = 0;
        fixed.rc.i_vbv_buffer_size = 0;
        constant = encodeWithX264(fixed, frames, 300);
        // At a constant quantiser x264 moves a forced one into the range its keyframe and
        // B-frame factors span around it: at the largest factors, 20 steps either way, which
        // holds the quantisers the rate control chose.
        fixed.rc.f_ip_factor = 10;
        fixed.rc.f_pb_factor = 10;
        replay = encodeWithX264(fixed, frames, 300, withRateControl.quantisers);
    }
    state.counters["rc_ms"] = withRateControl.millis;
    state.counters["rc_kB"] = withRateControl.kilobytes;
    state.counters["rc_qp"] = withRateControl.quantiser;
    state.counters["replay_ms"] = replay.millis;
    state.counters["replay_kB"] = replay.kilobytes;
    state.counters["cqp_ms"] = constant.millis;
    state.counters["cqp_kB"] = constant.kilobytes;
    state.counters["cqp_qp"] = constant.quantiser;
    state.counters["analysis_share"] = withRateControl.millis > 0 ? 1.0 - replay.millis / withRateControl.millis : 0.0;
}
BENCHMARK(rateControlCost)->ArgNames({"w", "h"})->Args({1920, 1080})->Args({2880, 1800})->Unit(benchmark::kMillisecond)->Iterations(1);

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
