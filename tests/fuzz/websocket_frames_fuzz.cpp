// Frames from a page, read by the server's reader. However the bytes are cut, it must give the
// same events; it must never hold more than a message's limit and one control payload, never
// give a message over the limit or text that is not UTF-8, and stop after a close or an error,
// which carries one of the codes the protocol names for it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/linux/web/websocket_frames.h"

namespace {

using tarn::WebSocketEvent;
using Kind = WebSocketEvent::Kind;

bool sameEvent(const WebSocketEvent& a, const WebSocketEvent& b)
{
    return a.kind == b.kind && a.payload == b.payload && a.code == b.code && a.reason == b.reason;
}

bool validPeerCloseCode(std::uint16_t code)
{
    return code == tarn::closeNoCode || (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
           (code >= 3000 && code <= 4999);
}

void checkEvents(const std::vector<WebSocketEvent>& events, std::size_t limit)
{
    for (std::size_t i = 0; i < events.size(); ++i) {
        const WebSocketEvent& event = events[i];
        switch (event.kind) {
        case Kind::binary:
            FUZZ_CHECK(event.payload.size() <= limit);
            break;
        case Kind::text:
            FUZZ_CHECK(event.payload.size() <= limit);
            FUZZ_CHECK(tarn::isValidUtf8(event.payload));
            break;
        case Kind::ping:
        case Kind::pong:
            FUZZ_CHECK(event.payload.size() <= tarn::maxControlPayload);
            break;
        case Kind::close:
            FUZZ_CHECK(i + 1 == events.size());
            FUZZ_CHECK(validPeerCloseCode(event.code));
            FUZZ_CHECK(event.reason.size() <= tarn::maxControlPayload - 2);
            break;
        case Kind::error:
            FUZZ_CHECK(i + 1 == events.size());
            FUZZ_CHECK(event.code == tarn::closeProtocolError || event.code == tarn::closeInvalidData ||
                       event.code == tarn::closeMessageTooBig);
            FUZZ_CHECK(!event.reason.empty());
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    // The first byte chooses how the rest is cut; the second the message limit: the server's, or
    // a small one that the fuzzer's short inputs can reach. The rest is the stream.
    FuzzRng rng{0x9E3779B9u ^ (static_cast<std::uint32_t>(data[0]) << 8 | 0x5Au)};
    const std::size_t limit = (data[1] & 0x80) ? 1'048'579 : static_cast<std::size_t>(data[1]) * 8;
    const auto stream = std::as_bytes(std::span<const std::uint8_t>(data + 2, size - 2));

    tarn::WebSocketReader whole(limit);
    std::vector<WebSocketEvent> expected;
    whole.feed(stream, expected);
    FUZZ_CHECK(whole.bufferedSize() <= limit + tarn::maxControlPayload);

    tarn::WebSocketReader cut(limit);
    std::vector<WebSocketEvent> events;
    for (std::size_t at = 0; at < stream.size();) {
        const std::uint32_t r = rng.next();
        std::size_t piece = (r & 0x100) ? 1 + r % 7 : 1 + r % 4099;
        piece = std::min(piece, stream.size() - at);
        const std::size_t before = events.size();
        const bool finishedBefore = cut.finished();
        cut.feed(stream.subspan(at, piece), events);
        at += piece;
        FUZZ_CHECK(cut.bufferedSize() <= limit + tarn::maxControlPayload);
        FUZZ_CHECK(!finishedBefore || events.size() == before);
    }

    FUZZ_CHECK(events.size() == expected.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        FUZZ_CHECK(sameEvent(events[i], expected[i]));
    }
    FUZZ_CHECK(cut.finished() == whole.finished());
    FUZZ_CHECK(cut.bufferedSize() == whole.bufferedSize());
    if (whole.finished()) {
        FUZZ_CHECK(whole.bufferedSize() == 0);
    }
    checkEvents(expected, limit);

    // A message the server writes, masked as a page would mask it, reads back the same.
    for (const WebSocketEvent& event : expected) {
        if (event.kind != Kind::binary) {
            continue;
        }
        std::vector<std::byte> frame = tarn::encodeFrame(tarn::WebSocketOpcode::binary, event.payload);
        const std::size_t headerSize = frame.size() - event.payload.size();
        const std::uint32_t key = rng.next();
        frame[1] |= std::byte{0x80};
        for (int i = 0; i < 4; ++i) {
            frame.insert(frame.begin() + static_cast<std::ptrdiff_t>(headerSize + i), static_cast<std::byte>(key >> (8 * i)));
        }
        for (std::size_t i = 0; i < event.payload.size(); ++i) {
            frame[headerSize + 4 + i] ^= static_cast<std::byte>(key >> (8 * (i % 4)));
        }
        tarn::WebSocketReader again(limit);
        std::vector<WebSocketEvent> echoed;
        again.feed(frame, echoed);
        FUZZ_CHECK(echoed.size() == 1 && echoed[0].kind == Kind::binary && echoed[0].payload == event.payload);
    }
    return 0;
}
