/*
 * Tests both directions of WebSocket framing: WebSocketReader, which turns a client's masked bytes
 * into events, and the functions that write the server's unmasked frames. clientFrame() builds the
 * input, readAll() feeds it to one reader whole or in pieces, and the collected events are
 * compared. The reader keeps its state between feed() calls, so several tests repeat a stream in
 * different piece sizes and expect the same events. A close or an error is the last event of a
 * stream: whatever follows is ignored.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/linux/web/websocket_frames.h"

namespace tarn {
namespace {

using Kind = WebSocketEvent::Kind;
using Bytes = std::vector<std::byte>;

// 2^20 + 3, far above the largest payload read under it here (70000 bytes), so the limit plays no
// part unless a test passes its own.
constexpr std::size_t testLimit = 1'048'579;

// Takes ints so that hex values, character literals and computed values can stand in one list
// without casts. Only the low eight bits are kept.
Bytes bytes(std::initializer_list<int> values)
{
    Bytes out;
    for (int value : values) {
        out.push_back(static_cast<std::byte>(value));
    }
    return out;
}

Bytes bytes(std::string_view text)
{
    const auto view = std::as_bytes(std::span<const char>(text.data(), text.size()));
    return Bytes(view.begin(), view.end());
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// With shortest the size decides; the other two ask for a wider length field than a small payload
// needs. A payload above 65535 bytes gets the 64-bit form whatever is asked.
enum class LengthForm { shortest, sixteen, sixtyFour };

// A frame as a browser sends it: `first` is the byte of FIN, the reserved bits and the opcode.
Bytes clientFrame(int first, const Bytes& payload, LengthForm form = LengthForm::shortest,
                  std::array<int, 4> mask = {0x37, 0xFA, 0x21, 0x3D})
{
    // For example, 0x82 is FIN with opcode 2, a whole binary message; 0x02 is the same without
    // FIN, a first fragment; 0x00 and 0x80 continue and end it.
    Bytes out = bytes({first});
    const std::uint64_t length = payload.size();
    if (form == LengthForm::shortest && length < 126) {
        // The top bit says that a mask follows and the low seven bits are the length: 5 bytes give
        // 0x85.
        out.push_back(static_cast<std::byte>(0x80 | length));
    } else if (form != LengthForm::sixtyFour && length <= 0xFFFF) {
        // 126 in the length bits announces a 16-bit length, high byte first: 300 bytes give FE 01
        // 2C.
        out.push_back(std::byte{0x80 | 126});
        out.push_back(static_cast<std::byte>(length >> 8));
        out.push_back(static_cast<std::byte>(length));
    } else {
        // 127 announces a 64-bit length, again high byte first: 65536 gives 00 00 00 00 00 01 00
        // 00.
        out.push_back(std::byte{0x80 | 127});
        for (int i = 7; i >= 0; --i) {
            out.push_back(static_cast<std::byte>(length >> (8 * i)));
        }
    }
    for (int m : mask) {
        out.push_back(static_cast<std::byte>(m));
    }
    for (std::size_t i = 0; i < payload.size(); ++i) {
        // The four mask bytes repeat over the payload and start anew with each frame: 'H' is 0x48,
        // and 0x48 ^ 0x37 gives 0x7F.
        out.push_back(payload[i] ^ static_cast<std::byte>(mask[i % 4]));
    }
    return out;
}

// Varied bytes, so that a mask applied at the wrong phase shows.
Bytes pattern(std::size_t size)
{
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) {
        // i * 7 alone repeats every 256 bytes. The extra step at every 251st byte breaks that
        // period, so a shifted or repeated block does not compare equal: byte 251 is 1757 + 1,
        // kept as 0xDE.
        out[i] = static_cast<std::byte>((i * 7 + i / 251) & 0xFF);
    }
    return out;
}

// A piece of 0 means the whole stream in a single feed(). Otherwise one reader gets consecutive
// pieces, the last perhaps shorter, and all events collect in one list.
std::vector<WebSocketEvent> readAll(const Bytes& stream, std::size_t piece = 0, std::size_t limit = testLimit)
{
    WebSocketReader reader(limit);
    std::vector<WebSocketEvent> events;
    if (piece == 0) {
        reader.feed(stream, events);
        return events;
    }
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        reader.feed(std::span(stream).subspan(at, std::min(piece, stream.size() - at)), events);
    }
    return events;
}

// Looks only at the last event, so callers that expect no others check the count themselves. The
// first assertion leaves this helper before back() is called on an empty list.
void expectError(const std::vector<WebSocketEvent>& events, std::uint16_t code, const std::string& what)
{
    ASSERT_FALSE(events.empty()) << what;
    EXPECT_EQ(events.back().kind, Kind::error) << what;
    EXPECT_EQ(events.back().code, code) << what << ": " << events.back().reason;
    EXPECT_FALSE(events.back().reason.empty()) << what;
}

TEST(WebSocketReaderTest, ReadsTheProtocolsMaskedHello)
{
    // A final text frame: 0x81, then the mask bit with length 5, four mask bytes and five masked
    // characters.
    const Bytes frame = bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58});
    // Single bytes cut the frame everywhere. Pieces of 3 cut it inside the mask, right after the
    // mask and inside the payload.
    for (std::size_t piece : {0u, 1u, 3u}) {
        auto events = readAll(frame, piece);
        ASSERT_EQ(events.size(), 1u) << piece;
        EXPECT_EQ(events[0].kind, Kind::text);
        EXPECT_EQ(events[0].payload, bytes("Hello"));
    }
    // The same bytes as a pong.
    auto events = readAll(bytes({0x8a, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::pong);
    EXPECT_EQ(events[0].payload, bytes("Hello"));
}

TEST(WebSocketReaderTest, ReassemblesAFragmentedMessageAroundAPing)
{
    // The ping completes first, so it is reported first and stays out of the message. "Hel", "l",
    // nothing and "o" join to "Hello", each unmasked with its own frame's mask. The kind comes
    // from the first fragment, since continuations carry opcode 0, and the empty fragment must not
    // end the message.
    const Bytes stream = concat({clientFrame(0x02, bytes("Hel")), clientFrame(0x89, bytes("are you there")),
                                 clientFrame(0x00, bytes("l"), LengthForm::shortest, {1, 2, 3, 4}), clientFrame(0x00, {}),
                                 clientFrame(0x80, bytes("o"))});
    for (std::size_t piece : {0u, 1u, 5u}) {
        auto events = readAll(stream, piece);
        ASSERT_EQ(events.size(), 2u) << piece;
        EXPECT_EQ(events[0].kind, Kind::ping);
        EXPECT_EQ(events[0].payload, bytes("are you there"));
        EXPECT_EQ(events[1].kind, Kind::binary);
        EXPECT_EQ(events[1].payload, bytes("Hello"));
    }
}

TEST(WebSocketReaderTest, ReadsEveryLengthFormAndUnmasksAtAnyPhase)
{
    struct Case {
        std::size_t size;
        LengthForm form;
    };
    // 125 is the last size that fits the seven bits, 126 the first to need 16 bits, 65535 the last
    // of those and 65536 the first to need 64.
    const Case cases[] = {
        {0, LengthForm::shortest},       {125, LengthForm::shortest}, {126, LengthForm::shortest},
        {65535, LengthForm::shortest},   {65536, LengthForm::shortest},
        {5, LengthForm::sixteen},        {5, LengthForm::sixtyFour}, // longer forms than needed are allowed
        {300, LengthForm::sixtyFour},
    };
    for (const Case& c : cases) {
        const Bytes payload = pattern(c.size);
        // The second frame has another mask and must start at its first byte. After 5 or 125
        // bytes, a phase carried over from the first frame would garble it.
        const Bytes stream = concat({clientFrame(0x82, payload, c.form), clientFrame(0x82, payload, c.form, {0xFF, 0, 0x80, 1})});
        // 3 and 13 share no factor with 4, so in the longer payloads the cuts fall at each of the
        // four mask positions.
        for (std::size_t piece : {0u, 3u, 13u}) {
            auto events = readAll(stream, piece);
            ASSERT_EQ(events.size(), 2u) << c.size << " " << piece;
            EXPECT_EQ(events[0].kind, Kind::binary);
            EXPECT_EQ(events[0].payload, payload) << c.size << " " << piece;
            EXPECT_EQ(events[1].payload, payload) << c.size << " " << piece;
        }
    }
}

TEST(WebSocketReaderTest, ClosesOnEveryBreachOfTheProtocol)
{
    struct Case {
        std::string what;
        Bytes stream;
        std::uint16_t code;
    };
    // 1002 is a breach of the framing rules, 1007 is text that is not valid UTF-8, in a message or
    // in a close reason. The reserved-bit rows take the valid 0x82 and add one bit: 0x40, 0x20 or
    // 0x10.
    std::vector<Case> cases = {
        {"unmasked frame", bytes({0x82, 0x05, 'H', 'e', 'l', 'l', 'o'}), 1002},
        {"RSV1", clientFrame(0xC2, bytes("x")), 1002},
        {"RSV2", clientFrame(0xA2, bytes("x")), 1002},
        {"RSV3", clientFrame(0x92, bytes("x")), 1002},
        {"fragmented ping", clientFrame(0x09, bytes("x")), 1002},
        {"ping of 126 bytes", clientFrame(0x89, pattern(126)), 1002},
        {"close of 126 bytes", clientFrame(0x88, pattern(126)), 1002},
        {"continuation first", clientFrame(0x80, bytes("x")), 1002},
        {"new message inside a fragmented one", concat({clientFrame(0x02, bytes("a")), clientFrame(0x82, bytes("b"))}), 1002},
        {"new text inside a fragmented one", concat({clientFrame(0x01, bytes("a")), clientFrame(0x01, bytes("b"))}), 1002},
        {"64-bit length with the top bit", bytes({0x82, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}), 1002},
        {"close with one byte", clientFrame(0x88, bytes({0x03})), 1002},
        {"text not UTF-8", clientFrame(0x81, bytes({0xC3, 0x28})), 1007},
        {"overlong UTF-8", clientFrame(0x81, bytes({0xC0, 0xAF})), 1007},
        {"UTF-8 surrogate", clientFrame(0x81, bytes({0xED, 0xA0, 0x80})), 1007},
        {"UTF-8 past U+10FFFF", clientFrame(0x81, bytes({0xF4, 0x90, 0x80, 0x80})), 1007},
        {"UTF-8 cut short", clientFrame(0x81, bytes({'a', 0xE2, 0x82})), 1007},
        {"fragmented text not UTF-8", concat({clientFrame(0x01, bytes({0xE2})), clientFrame(0x80, bytes({'a'}))}), 1007},
        {"close reason not UTF-8", clientFrame(0x88, bytes({0x03, 0xE8, 0xFF})), 1007},
    };
    // The opcodes the protocol leaves undefined. FIN is set and the payload is short, so the
    // opcode is the only thing wrong.
    for (int opcode : {0x3, 0x4, 0x5, 0x6, 0x7, 0xB, 0xC, 0xD, 0xE, 0xF}) {
        cases.push_back({"opcode " + std::to_string(opcode), clientFrame(0x80 | opcode, bytes("x")), 1002});
    }
    // Codes that may not appear in a close frame, such as 1005 and 1006, which only report locally
    // how a connection ended. The code travels high byte first: 999 is 03 E7.
    for (int code : {0, 999, 1004, 1005, 1006, 1015, 1016, 2000, 2999, 5000, 65535}) {
        cases.push_back({"close code " + std::to_string(code), clientFrame(0x88, bytes({code >> 8, code & 0xFF})), 1002});
    }
    // A valid frame behind the bad one. A reader that carried on after the error would report it
    // as a second event.
    const Bytes afterwards = clientFrame(0x82, bytes("ignored"));
    for (const Case& c : cases) {
        WebSocketReader reader(testLimit);
        std::vector<WebSocketEvent> events;
        reader.feed(concat({c.stream, afterwards}), events);
        ASSERT_EQ(events.size(), 1u) << c.what;
        expectError(events, c.code, c.what);
        EXPECT_TRUE(reader.finished()) << c.what;
        // Once it has failed, the reader also lets go of the payload it was holding, such as the
        // first fragment in the fragmented cases.
        EXPECT_EQ(reader.bufferedSize(), 0u) << c.what;
        // Byte by byte, the same.
        expectError(readAll(c.stream, 1), c.code, c.what);
    }
}

TEST(WebSocketReaderTest, AcceptsTextSplitInsideACharacter)
{
    const Bytes euro = bytes("\xE2\x82\xAC");
    // The first frame ends after one of the character's three bytes. Checking each fragment by
    // itself would refuse this, so validity has to be followed across fragments.
    auto events = readAll(concat({clientFrame(0x01, Bytes(euro.begin(), euro.begin() + 1)),
                                  clientFrame(0x80, Bytes(euro.begin() + 1, euro.end()))}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::text);
    EXPECT_EQ(events[0].payload, euro);
}

TEST(WebSocketReaderTest, RefusesAMessageOverTheLimitBeforeItsPayloadArrives)
{
    constexpr std::size_t limit = 100;
    struct Case {
        std::string what;
        Bytes stream;
        std::size_t decidedAt; // the bytes after which the refusal is known: the last header's end; 0 if it fits
    };
    // A header here is 2 bytes plus 4 of mask, hence 6. In the fragments the first frame takes 6 +
    // 60 = 66 bytes, and the next header already shows 60 + 41 = 101. The huge length needs 2 + 8
    // + 4 = 14 bytes; its top bit is clear, so it is too big (1009) and not malformed (1002).
    const Case cases[] = {
        {"one frame at the limit", clientFrame(0x82, pattern(limit)), 0},
        {"fragments at the limit", concat({clientFrame(0x02, pattern(60)), clientFrame(0x80, pattern(40))}), 0},
        {"one frame past it", clientFrame(0x82, pattern(limit + 1)), 6},
        {"fragments past it", concat({clientFrame(0x02, pattern(60)), clientFrame(0x80, pattern(41))}), 66 + 6},
        {"text past it", clientFrame(0x81, Bytes(limit + 1, std::byte{'a'})), 6},
        {"a huge announced length", bytes({0x82, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}), 14},
    };
    for (const Case& c : cases) {
        auto events = readAll(c.stream, 0, limit);
        if (c.decidedAt == 0) {
            ASSERT_EQ(events.size(), 1u) << c.what;
            // A message of exactly the limit is still accepted.
            EXPECT_EQ(events[0].payload.size(), limit) << c.what;
            continue;
        }
        expectError(events, 1009, c.what);
        WebSocketReader reader(limit);
        std::vector<WebSocketEvent> early;
        // Stops right after the deciding header, so the refusal can only rest on the announced
        // length.
        reader.feed(std::span(c.stream).first(c.decidedAt), early);
        expectError(early, 1009, c.what);
    }
}

TEST(WebSocketReaderTest, HoldsNoMoreThanAWholeMessageAndOneControlPayload)
{
    constexpr std::size_t limit = 1000;
    // The fullest moment: 999 bytes of an unfinished message are held while a ping of the largest
    // size arrives, and then the last byte completes the message.
    const Bytes stream = concat({clientFrame(0x02, pattern(limit - 1), LengthForm::sixtyFour),
                                 clientFrame(0x89, pattern(maxControlPayload)), clientFrame(0x80, pattern(1))});
    WebSocketReader reader(limit);
    std::vector<WebSocketEvent> events;
    std::size_t most = 0;
    for (std::size_t at = 0; at < stream.size(); ++at) {
        // One byte at a time, so that a peak in the middle of the stream is seen and not hidden
        // inside a single feed().
        reader.feed(std::span(stream).subspan(at, 1), events);
        most = std::max(most, reader.bufferedSize());
    }
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].payload.size(), limit);
    EXPECT_LE(most, limit + maxControlPayload);
    EXPECT_EQ(reader.bufferedSize(), 0u);
}

TEST(WebSocketReaderTest, ReadsTheCloseAndThenNothing)
{
    struct Case {
        Bytes payload;
        std::uint16_t code;
        std::string reason;
    };
    // An empty close is reported as 1005, the code for "none given". Otherwise the first two bytes
    // are the code, so 0F A3 is 4003, and the rest is the reason. 3000 and 4999 are the ends of a
    // permitted range: the table of breaches refuses 2999 and 5000.
    const Case cases[] = {
        {{}, 1005, ""},
        {bytes({0x03, 0xE8}), 1000, ""},
        {concat({bytes({0x03, 0xE9}), bytes("going away")}), 1001, "going away"},
        {concat({bytes({0x0F, 0xA3}), bytes("token refused")}), 4003, "token refused"},
        {bytes({0x0B, 0xB8}), 3000, ""},
        {bytes({0x03, 0xF6}), 1014, ""},
        {concat({bytes({0x13, 0x87}), bytes("\xC3\xA9")}), 4999, "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        WebSocketReader reader(testLimit);
        std::vector<WebSocketEvent> events;
        // The binary frame arrives in the same feed() as the close, the one further down in a
        // later call. Neither may add an event.
        reader.feed(concat({clientFrame(0x88, c.payload), clientFrame(0x82, bytes("late"))}), events);
        ASSERT_EQ(events.size(), 1u) << c.code;
        EXPECT_EQ(events[0].kind, Kind::close);
        EXPECT_EQ(events[0].code, c.code);
        EXPECT_EQ(events[0].reason, c.reason);
        EXPECT_TRUE(reader.finished());
        reader.feed(clientFrame(0x82, bytes("later")), events);
        EXPECT_EQ(events.size(), 1u);
    }
}

TEST(WebSocketFrameWriterTest, WritesTheShortestHeaderForEachLength)
{
    struct Case {
        std::size_t length;
        Bytes header;
    };
    // No mask bit is set on the server's side, so the second byte is the bare length up to 0x7D,
    // or 0x7E or 0x7F to announce 2 or 8 length bytes. 1'048'579 is 0x100003.
    const Case cases[] = {
        {0, bytes({0x82, 0x00})},
        {125, bytes({0x82, 0x7D})},
        {126, bytes({0x82, 0x7E, 0x00, 0x7E})},
        {65535, bytes({0x82, 0x7E, 0xFF, 0xFF})},
        {65536, bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00})},
        {1'048'579, bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 0x10, 0x00, 0x03})},
    };
    for (const Case& c : cases) {
        std::array<std::byte, maxFrameHeaderSize> header{};
        const std::size_t size = writeFrameHeader(WebSocketOpcode::binary, c.length, header);
        // Only the first size bytes of the array belong to the header, so only those are compared.
        EXPECT_EQ(Bytes(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(size)), c.header) << c.length;
    }
    std::array<std::byte, maxFrameHeaderSize> header{};
    // The last argument is FIN: false gives 0x01, the first fragment of a text, where a whole
    // message would have 0x81.
    ASSERT_EQ(writeFrameHeader(WebSocketOpcode::text, 3, header, false), 2u);
    EXPECT_EQ(header[0], std::byte{0x01});
}

TEST(WebSocketFrameWriterTest, EncodesWholeFramesAndCloses)
{
    EXPECT_EQ(encodeFrame(WebSocketOpcode::binary, bytes("abc")), bytes({0x82, 0x03, 'a', 'b', 'c'}));
    EXPECT_EQ(encodeFrame(WebSocketOpcode::ping, {}), bytes({0x89, 0x00}));
    // The length byte 0x0F is 15: two bytes of code and thirteen of reason.
    EXPECT_EQ(encodeClose(4003, "token refused"), concat({bytes({0x88, 0x0F, 0x0F, 0xA3}), bytes("token refused")}));
    // Without a code there is no place for a reason, so the payload is empty and the reason is
    // dropped.
    EXPECT_EQ(encodeClosePayload(closeNoCode, "ignored"), Bytes{});
    // A long reason keeps whole characters within a control frame's 125 bytes.
    const std::string reason = std::string(122, 'a') + "\xC3\xA9" + "tail";
    // Code and letters take 2 + 122 = 124 bytes, and the two-byte character would make 126. It is
    // left out whole, and the text ends there although one byte of "tail" would still fit.
    const Bytes payload = encodeClosePayload(1000, reason);
    EXPECT_EQ(payload, concat({bytes({0x03, 0xE8}), Bytes(122, std::byte{'a'})}));
    const std::string fits = std::string(121, 'a') + "\xC3\xA9";
    // 2 + 121 + 2 is exactly 125, so here nothing is cut.
    EXPECT_EQ(encodeClosePayload(1000, fits).size(), 125u);
}

TEST(WebSocketFrameWriterTest, ARoundTripThroughAClientsMaskGivesTheMessageBack)
{
    // What the server writes, masked as a client would, reads back the same.
    const Bytes payload = pattern(70000);
    const Bytes frame = encodeFrame(WebSocketOpcode::binary, payload);
    std::array<std::byte, maxFrameHeaderSize> header{};
    // Written a second time to learn where the payload starts: 70000 bytes need the 64-bit form.
    const std::size_t headerSize = writeFrameHeader(WebSocketOpcode::binary, payload.size(), header);
    ASSERT_EQ(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(headerSize)),
              Bytes(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(headerSize)));
    EXPECT_EQ(Bytes(frame.begin() + static_cast<std::ptrdiff_t>(headerSize), frame.end()), payload);
    // The first byte, with FIN and opcode, is taken from the written frame. Length and mask are
    // built anew, since the reader refuses a frame without a mask.
    auto events = readAll(clientFrame(std::to_integer<int>(frame[0]), payload));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, payload);
}

} // namespace
} // namespace tarn
