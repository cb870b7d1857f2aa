/*
 * Checks how the receiver sorts a payload into video, control message or fault. Payloads are put
 * together from short pieces, a JSON header and NAL units with their start codes, so that a case
 * can cut, swap or double a single piece. The header parser and the Annex B scan are tested alone
 * first, then together through checkPayload, which returns one of the three results as a variant.
 * The last test covers the length that is read from a four-byte header.
 */
#include "tarn-receiver/payload_check.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarn::receiver {
namespace {

Bytes bytesOf(std::string_view text)
{
    const auto view = asBytes(text);
    return Bytes(view.begin(), view.end());
}

// The left side is taken by value, so it can be extended and returned while the shared constants
// below stay unchanged.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Takes ints so that cases can list plain numbers without a cast for each; they have to fit in a
// byte.
Bytes hex(std::initializer_list<int> values)
{
    Bytes out;
    for (int value : values) {
        out.push_back(static_cast<std::byte>(value));
    }
    return out;
}

// The low five bits of the byte after the start code give the unit type: 0x67 is 7, a sequence
// parameter set, and in the constants below 0x68 is 8, a picture parameter set, 0x65 is 5, an IDR
// slice, and 0x41 is 1, another slice.
const Bytes sps = hex({0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1f});
const Bytes pps = hex({0, 0, 0, 1, 0x68, 0xee, 0x3c, 0x80});
// Holds a single zero byte inside, which must not be taken for the beginning of a start code.
const Bytes idr = hex({0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x03, 0x01});
const Bytes slice = hex({0, 0, 0, 1, 0x41, 0x9a, 0x02});

TEST(VideoHeaderTest, ReadsExactlyTheSendersFormWithAnySignedIntegers)
{
    struct Case {
        std::string text;
        std::optional<std::pair<std::int64_t, std::int64_t>> expected;
    };
    // The form is matched to the letter, so even blanks that JSON allows are refused. The smallest
    // 64-bit number has no positive counterpart, so a parser that read the digits first and
    // negated them afterwards would fail on it, while 9223372036854775808 without the sign is one
    // too many.
    const Case cases[] = {
        {R"({"cap":1750000000123,"snd":1750000000125})", std::pair{1750000000123, 1750000000125}},
        {R"({"cap":-5,"snd":0})", std::pair{-5, 0}},
        {R"({"cap":-9223372036854775808,"snd":9223372036854775807})",
         std::pair{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}},
        {R"({"cap":9223372036854775808,"snd":1})", std::nullopt}, // beyond 64 bits
        {R"({"cap":-0,"snd":1})", std::nullopt},
        {R"({"cap":+1,"snd":1})", std::nullopt},
        {R"({"cap":01,"snd":1})", std::nullopt},
        {R"({"cap":1.5,"snd":1})", std::nullopt},
        {R"({"cap":1,"snd":})", std::nullopt},
        {R"({"cap": 1,"snd":1})", std::nullopt},
        {R"({"cap":1, "snd":1})", std::nullopt},
        {R"({"cap":1})", std::nullopt},
        {R"({"cap":1,"snd":2,"x":3})", std::nullopt},
        {R"({"cap":"1","snd":2})", std::nullopt},
        {R"({"cap":1,"snd":2)", std::nullopt}, // cut before the brace
        {R"({"cap":)", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A slice follows the text, as in a real message, so the parser has to find the closing
        // brace itself.
        const Bytes payload = bytesOf(c.text) + idr;
        const auto header = parseVideoHeader(payload);
        ASSERT_EQ(header.has_value(), c.expected.has_value());
        if (header) {
            EXPECT_EQ(header->cap, c.expected->first);
            EXPECT_EQ(header->snd, c.expected->second);
            // The length is also the offset at which the Annex B body begins.
            EXPECT_EQ(header->length, c.text.size());
        }
    }
}

TEST(AnnexBTest, FindsTheNalUnitTypesOfAnAccessUnit)
{
    struct Case {
        const char* name;
        Bytes body;
        std::size_t nalUnits;
        bool idr, sps, pps;
    };
    // Later start codes may have three bytes, and zeros at the end neither begin a unit nor count
    // as one. The row with mixed start codes still gives 3 units.
    const Case cases[] = {
        {"keyframe", sps + pps + idr, 3, true, true, true},
        {"delta frame", slice, 1, false, false, false},
        {"keyframe without parameter sets", idr, 1, true, false, false},
        {"three-byte start codes after the first", sps + hex({0, 0, 1, 0x68, 0xee}) + hex({0, 0, 1, 0x65, 0x88}), 3, true,
         true, true},
        {"trailing zero bytes", idr + hex({0, 0}), 1, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto scanned = scanAnnexB(c.body);
        // The detail is read only when the assertion fails, which is when the variant holds a
        // fault.
        ASSERT_TRUE(std::holds_alternative<AnnexBSummary>(scanned)) << std::get<PayloadFault>(scanned).detail;
        const auto& summary = std::get<AnnexBSummary>(scanned);
        EXPECT_EQ(summary.nalUnits, c.nalUnits);
        EXPECT_EQ(summary.idr, c.idr);
        EXPECT_EQ(summary.sps, c.sps);
        EXPECT_EQ(summary.pps, c.pps);
    }
}

TEST(PayloadCheckTest, RejectsVideoMessagesThatAreMalformedOrCutShort)
{
    const Bytes header = bytesOf(R"({"cap":1,"snd":2})");
    struct Case {
        const char* name;
        Bytes payload;
        Fault fault;
    };
    // A text that begins like a video header is judged as one, so the cut header is a videoHeader
    // fault and not bad JSON. The length prefix 0, 0, 0, 3 differs from a start code only in its
    // last byte, and 0xe5 is 0x65 with the top bit set.
    const Case cases[] = {
        {"header cut inside", bytesOf(R"({"cap":17500)"), Fault::videoHeader},
        {"negative zero", bytesOf(R"({"cap":-0,"snd":2})") + idr, Fault::videoHeader},
        {"header only", header, Fault::noStartCode},
        {"body cut inside the start code", header + hex({0, 0, 0}), Fault::noStartCode},
        {"three-byte start code first", header + hex({0, 0, 1, 0x65, 0x88}), Fault::noStartCode},
        {"length prefixes instead of start codes", header + hex({0, 0, 0, 3, 0x65, 0x88, 0x84}), Fault::noStartCode},
        {"body cut right after a start code", header + idr + hex({0, 0, 0, 1}), Fault::emptyNalUnit},
        {"two start codes in a row", header + hex({0, 0, 0, 1}) + idr, Fault::emptyNalUnit},
        {"forbidden bit", header + hex({0, 0, 0, 1, 0xe5, 0x88}), Fault::forbiddenBit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = checkPayload(c.payload);
        ASSERT_TRUE(std::holds_alternative<PayloadFault>(checked));
        EXPECT_EQ(std::get<PayloadFault>(checked).fault, c.fault);
    }
}

TEST(PayloadCheckTest, AcceptsAVideoMessageAndPointsAtItsBody)
{
    const Bytes payload = bytesOf(R"({"cap":-5,"snd":3})") + sps + pps + idr;
    const auto checked = checkPayload(payload);
    ASSERT_TRUE(std::holds_alternative<CheckedVideo>(checked));
    const auto& video = std::get<CheckedVideo>(checked);
    EXPECT_EQ(video.header.cap, -5);
    EXPECT_EQ(video.header.snd, 3);
    EXPECT_TRUE(video.units.idr);
    // The body must be all that follows the header, start codes and parameter sets included.
    EXPECT_EQ(Bytes(video.annexB.begin(), video.annexB.end()), sps + pps + idr);
}

TEST(PayloadCheckTest, ControlMessagesMustBeObjectsWithAStringType)
{
    struct Case {
        std::string payload;
        std::optional<Fault> fault;
        std::string type;
        std::string printed;
    };
    // Text that is not valid JSON, or is not an object, gives controlJson; an object whose type is
    // absent or no string gives controlType. The byte 0xff cannot occur in UTF-8, so that text is
    // refused. Rewriting a message to remove its line break also sorts the keys, which puts "t"
    // before "type".
    const Case cases[] = {
        {R"({"type":"welcome","pv":2})", std::nullopt, "welcome", R"({"type":"welcome","pv":2})"},
        // Spacing is kept as sent; line breaks would split the output line, so those are rewritten.
        {R"({ "type" : "pong" })", std::nullopt, "pong", R"({ "type" : "pong" })"},
        {"{\"type\":\"pong\",\n\"t\":1}", std::nullopt, "pong", R"({"t":1,"type":"pong"})"},
        {"{}", Fault::controlType, "", ""},
        {R"({"type":7})", Fault::controlType, "", ""},
        {R"({"kind":"welcome"})", Fault::controlType, "", ""},
        {R"(["type","welcome"])", Fault::controlJson, "", ""},
        {R"("welcome")", Fault::controlJson, "", ""},
        {R"({"type":"welcome")", Fault::controlJson, "", ""},
        {"{\"type\":\"\xff\"}", Fault::controlJson, "", ""},
        {R"({"cap:1})", Fault::controlJson, "", ""}, // not the video prefix, so a control message
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        const auto checked = checkPayload(asBytes(c.payload));
        if (c.fault) {
            ASSERT_TRUE(std::holds_alternative<PayloadFault>(checked));
            EXPECT_EQ(std::get<PayloadFault>(checked).fault, *c.fault);
            // A refused message has no type or text to compare.
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<CheckedControl>(checked));
        EXPECT_EQ(std::get<CheckedControl>(checked).type, c.type);
        EXPECT_EQ(std::get<CheckedControl>(checked).text, c.printed);
    }
}

TEST(PayloadCheckTest, EmptyPayloadIsAFaultAndLengthsBeyondTheLimitCannotBeFollowed)
{
    const auto empty = checkPayload({});
    ASSERT_TRUE(std::holds_alternative<PayloadFault>(empty));
    EXPECT_EQ(std::get<PayloadFault>(empty).fault, Fault::emptyPayload);

    const auto lengthOf = [](std::uint32_t value) {
        std::array<std::byte, 4> header{};
        // The most significant byte comes first, so 0x100000 is stored as 00 10 00 00.
        writeBigEndian32(value, header.data());
        return senderPayloadLength(header);
    };
    // Zero is a valid length at this stage; it is checkPayload that refuses the empty payload.
    EXPECT_EQ(lengthOf(0), 0u);
    EXPECT_EQ(lengthOf(0x100000), 0x100000u); // beyond what a receiver may send, fine from a sender
    // The limit itself is allowed and one more is not. Refusal is nullopt rather than 0, so it
    // cannot be mistaken for an empty payload.
    EXPECT_EQ(lengthOf(maxSenderPayloadLength), maxSenderPayloadLength);
    EXPECT_EQ(lengthOf(maxSenderPayloadLength + 1), std::nullopt);
    EXPECT_EQ(lengthOf(0xFFFFFFFF), std::nullopt);
}

} // namespace
} // namespace tarn::receiver
