// Cost of turning one encoded frame into the bytes handed to the connection, and of framing a
// control message. The sizes are those of 1080p desktop content at the "best" quality.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "protocol/bytes.h"
#include "protocol/control_messages.h"
#include "protocol/framing.h"
#include "protocol/video_message.h"

namespace {

using tarn::Bytes;

// An access unit of `slices` NAL units of equal size in length-prefixed form, `total` bytes in all.
Bytes accessUnit(std::size_t total, int slices, std::byte nalType)
{
    Bytes out;
    out.reserve(total);
    const std::size_t perSlice = total / static_cast<std::size_t>(slices) - 4;
    for (int i = 0; i < slices; ++i) {
        Bytes prefix(4);
        tarn::writeBigEndian32(static_cast<std::uint32_t>(perSlice), prefix.data());
        out.insert(out.end(), prefix.begin(), prefix.end());
        out.push_back(nalType);
        out.insert(out.end(), perSlice - 1, std::byte{0x5A});
    }
    return out;
}

const Bytes sps(25, std::byte{0x67});
const Bytes pps(6, std::byte{0x68});

void BM_VideoMessageKeyframe200K(benchmark::State& state)
{
    const Bytes au = accessUnit(200'000, 8, std::byte{0x65});
    for (auto _ : state) {
        Bytes message = tarn::buildVideoMessage({au, true, sps, pps}, 1'700'000'000'000, 1'700'000'000'008);
        benchmark::DoNotOptimize(message.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * au.size()));
}
BENCHMARK(BM_VideoMessageKeyframe200K);

void BM_VideoMessagePFrame30K(benchmark::State& state)
{
    const Bytes au = accessUnit(30'000, 8, std::byte{0x41});
    for (auto _ : state) {
        Bytes message = tarn::buildVideoMessage({au, false, {}, {}}, 1'700'000'000'000, 1'700'000'000'008);
        benchmark::DoNotOptimize(message.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * au.size()));
}
BENCHMARK(BM_VideoMessagePFrame30K);

void BM_FrameControlPing(benchmark::State& state)
{
    for (auto _ : state) {
        Bytes framed = tarn::frame(tarn::ControlMessage::ping({3, 4, 1, 9.0, 50.0, 60}));
        benchmark::DoNotOptimize(framed.data());
    }
}
BENCHMARK(BM_FrameControlPing);

void BM_FrameControlPrebuilt(benchmark::State& state)
{
    const std::string welcome = tarn::ControlMessage::welcome(tarn::CaptureMode::extend);
    for (auto _ : state) {
        Bytes framed = tarn::frame(welcome);
        benchmark::DoNotOptimize(framed.data());
    }
}
BENCHMARK(BM_FrameControlPrebuilt);

} // namespace
