// tarn-receiver's picture path at 1080p: decoding one access unit of a scrolling desktop, and
// what --window and --save-frames add per picture. Run a release build:
// build/<dir>/bench/tarn_receiver_bench
#include <filesystem>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "diagnostics/log.h"
#include "platform/linux/x264/x264_encoder.h"
#include "runtime/virtual_time.h"
#include "tarn-receiver/h264_decoder.h"
#include "tarn-receiver/picture_mailbox.h"
#include "tarn-receiver/png_frame_saver.h"
#include "unit/media/h264_test_decoder.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace tarn::receiver {
namespace {

constexpr int width = 1920;
constexpr int height = 1080;

// The summary is kept beside the bytes so that scanning them is not part of the measured time.
struct Unit {
    std::vector<std::byte> annexB;
    AnnexBSummary summary;
};

// 60 access units of a desktop scrolling by 4 lines a picture, the first a keyframe.
const std::vector<Unit>& stream()
{
    // Encoded once, on the first call, and shared by the benchmarks. The library may call a
    // benchmark several times to settle its iteration count, and those calls reuse the same units.
    static const std::vector<Unit> units = [] {
        Log::configure({.directory = std::filesystem::temp_directory_path() / "tarn-receiver-bench"});
        // The encoder's clock and queue both come from here, so its queued work runs when
        // runUntilIdle() is called.
        VirtualTime time;
        std::vector<Unit> out;
        auto encoder = makeX264Encoder({.width = width, .height = height},
                                       {.output = [&](std::int32_t status, const EncodedAccessUnit* unit, std::int64_t) {
                                            if (status == 0 && unit != nullptr) {
                                                Unit u{test::annexB(*unit), {}};
                                                const auto scanned = scanAnnexB(u.annexB);
                                                // Throws if the scan gave anything but a summary, so
                                                // a malformed unit ends the run instead of being
                                                // measured.
                                                u.summary = std::get<AnnexBSummary>(scanned);
                                                out.push_back(std::move(u));
                                            }
                                        },
                                        .clock = &time.clock(),
                                        .queue = time.makeQueue("sender.encoder")});
        for (int i = 0; i < 60; ++i) {
            auto frame = std::make_shared<VideoFrame>(PixelFormat::nv12, width, height);
            test::drawDesktop(*frame, i * 4);
            (*encoder)->encodeFrame(frame, std::chrono::nanoseconds(0), i, false);
            // Lets this picture's output reach the list before the next one is submitted.
            time.runUntilIdle();
        }
        // The encoder goes while the list and the virtual time it uses still exist; the run after
        // it carries out whatever its teardown has queued.
        encoder->reset();
        time.runUntilIdle();
        return out;
    }();
    return units;
}

// Runs the stream round and round through a decoder with `observer` looking at each picture.
void decodeWith(benchmark::State& state, PictureObserver* observer)
{
    // Fetched before the timed loop, which keeps the encoding out of the figures.
    const auto& units = stream();
    auto sink = std::move(*H264DecoderSink::make());
    if (observer != nullptr) {
        sink->addObserver(*observer);
    }
    sink->streamStarted();
    std::size_t next = 0;
    for (auto _ : state) {
        const Unit& unit = units[next];
        sink->accessUnit({}, unit.summary, unit.annexB);
        // After the last unit comes the first again. That is a keyframe, so the jump back needs no
        // earlier picture.
        next = (next + 1) % units.size();
    }
    // Anything above zero means that some units were not fully decoded and the time is not
    // comparable.
    state.counters["decodeErrors"] = static_cast<double>(sink->decodeCounts()->decodeErrors);
}

void decodeOnly(benchmark::State& state) { decodeWith(state, nullptr); }

void decodeForTheWindow(benchmark::State& state)
{
    // Declared before the feed that refers to it, so it outlives the feed.
    PictureMailbox mailbox;
    WindowFeed feed(mailbox, nullptr);
    decodeWith(state, &feed);
}

void decodeAndSaveEveryPicture(benchmark::State& state)
{
    const auto directory = std::filesystem::temp_directory_path() / "tarn-receiver-bench-frames";
    std::filesystem::create_directories(directory);
    PngFrameSaver saver(directory, 1, nullptr);
    decodeWith(state, &saver);
    // The decoder sink is already gone when decodeWith() returns, so the folder can be deleted.
    std::filesystem::remove_all(directory);
}

BENCHMARK(decodeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(decodeForTheWindow)->Unit(benchmark::kMillisecond);
// Fixed at 60, one pass through the stream, which bounds the pictures written to disk.
BENCHMARK(decodeAndSaveEveryPicture)->Unit(benchmark::kMillisecond)->Iterations(60);

} // namespace
} // namespace tarn::receiver
