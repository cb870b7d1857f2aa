// The frame reader against a plain sequential reading of the same bytes: however the stream is
// cut into pieces, and whether or not messages pile up between reads, it must yield the same
// payloads and stop at the same bad header.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "protocol/framing.h"

namespace {

using tarn::Bytes;

struct Reading {
    std::vector<Bytes> payloads;
    bool failed = false;
    std::size_t leftOver = 0;
};

Reading readSequentially(std::span<const std::byte> stream)
{
    Reading reading;
    std::size_t at = 0;
    while (stream.size() - at >= tarn::frameHeaderSize) {
        auto length = tarn::receiverPayloadLength(stream.subspan(at).first<tarn::frameHeaderSize>());
        if (!length) {
            reading.failed = true;
            return reading;
        }
        if (stream.size() - at - tarn::frameHeaderSize < *length) {
            break;
        }
        auto payload = stream.subspan(at + tarn::frameHeaderSize, *length);
        reading.payloads.emplace_back(payload.begin(), payload.end());
        at += tarn::frameHeaderSize + *length;
    }
    reading.leftOver = stream.size() - at;
    return reading;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    // The first two bytes choose how the rest is cut; the rest is the stream.
    FuzzRng rng{0x9E3779B9u ^ (static_cast<std::uint32_t>(data[0]) << 8 | data[1])};
    const auto stream = std::as_bytes(std::span<const std::uint8_t>(data + 2, size - 2));
    const Reading expected = readSequentially(stream);

    tarn::FrameReader reader;
    std::vector<Bytes> payloads;
    std::size_t at = 0;
    while (at < stream.size()) {
        std::uint32_t r = rng.next();
        std::size_t piece = (r & 0x100) ? 1 + r % 7 : 1 + r % 4099;
        piece = std::min(piece, stream.size() - at);
        reader.feed(stream.subspan(at, piece));
        at += piece;
        // Now and then leave messages in the reader, so that several pile up.
        if ((r & 0x600) != 0) {
            while (auto payload = reader.next()) {
                payloads.push_back(std::move(*payload));
            }
        }
    }
    while (auto payload = reader.next()) {
        payloads.push_back(std::move(*payload));
    }

    FUZZ_CHECK(payloads == expected.payloads);
    FUZZ_CHECK(reader.failed() == expected.failed);
    FUZZ_CHECK(reader.bufferedSize() == (expected.failed ? 0 : expected.leftOver));
    for (const Bytes& payload : payloads) {
        FUZZ_CHECK(!payload.empty() && payload.size() <= tarn::maxReceiverPayloadLength);
    }
    return 0;
}
