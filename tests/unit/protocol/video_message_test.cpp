/*
 * Checks how an encoded video frame becomes one framed message: a length prefix, a small JSON
 * header with two times, then NAL units, each after a start code. The input has a 4-byte length
 * before each NAL, so building means walking those lengths and replacing them. lengthPrefixed()
 * and annexB() produce the input and output forms of the same NAL, and payloadOf() strips the
 * outer prefix after checking it. The global allocation functions are replaced here to count heap
 * use.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

#include "protocol/framing.h"
#include "protocol/video_message.h"
#include "unit/session/session_test_support.h"

// Counts heap allocations made by this test binary, so that a test can check that building a
// video message allocates exactly once.
namespace {
std::atomic<std::size_t> allocations{0};
}

void* operator new(std::size_t size)
{
    // Relaxed order is enough, because only the count matters and no other data is published
    // through it.
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, but operator new must return a real pointer even for size 0, so
    // at least one byte is requested.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

// Not inlined, so that the compiler does not pair this free() with the operator new above.
[[gnu::noinline]] void operator delete(void* p) noexcept
{
    std::free(p);
}

// The compiler may call this sized form instead of the plain one, so both are replaced and both
// end in free(), matching the malloc() above.
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace tarn {
namespace {

using testing::bytes;
using testing::concat;

// A NAL unit in the encoder's form: 4-byte big-endian length, then the bytes.
Bytes lengthPrefixed(const Bytes& nal)
{
    Bytes out(4);
    writeBigEndian32(static_cast<std::uint32_t>(nal.size()), out.data());
    out.insert(out.end(), nal.begin(), nal.end());
    return out;
}

Bytes annexB(const Bytes& nal)
{
    return concat({Bytes(startCode.begin(), startCode.end()), nal});
}

// The payload a receiver gets, checked against the length prefix.
Bytes payloadOf(const Bytes& message)
{
    EXPECT_GE(message.size(), 4u);
    EXPECT_EQ(readBigEndian32(message.data()), message.size() - 4);
    return Bytes(message.begin() + 4, message.end());
}

class VideoMessageTest : public ::testing::Test {
protected:
    // All five byte strings differ, so a NAL that is swapped, repeated or left out shows up when
    // whole payloads are compared.
    const Bytes sps = bytes({0x67, 0x64, 0x00, 0x28, 0xAC});
    const Bytes pps = bytes({0x68, 0xEE, 0x3C, 0x80});
    const Bytes idr = bytes({0x65, 0x88, 0x84, 0x00, 0x01});
    const Bytes slice = bytes({0x65, 0x00, 0x21});
    const Bytes sei = bytes({0x06, 0x05});
};

TEST_F(VideoMessageTest, KeyframeCarriesBothParameterSetsThenEveryNal)
{
    Bytes au = concat({lengthPrefixed(sei), lengthPrefixed(idr), lengthPrefixed(slice)});
    Bytes message = buildVideoMessage({au, true, sps, pps}, 1'700'000'000'000, 1'700'000'000'016);
    // The whole payload is compared, which pins the order too: header, SPS, PPS, then the NALs as
    // they stood in the access unit.
    EXPECT_EQ(payloadOf(message),
        concat({bytes(R"({"cap":1700000000000,"snd":1700000000016})"), annexB(sps), annexB(pps), annexB(sei),
            annexB(idr), annexB(slice)}));
}

TEST_F(VideoMessageTest, KeyframeWithOnlyTheFirstParameterSetCarriesThatOne)
{
    Bytes au = lengthPrefixed(idr);
    // The empty second set is left out completely, without a bare start code in its place.
    Bytes message = buildVideoMessage({au, true, sps, {}}, 1, 2);
    EXPECT_EQ(payloadOf(message), concat({bytes(R"({"cap":1,"snd":2})"), annexB(sps), annexB(idr)}));
}

TEST_F(VideoMessageTest, NonKeyframeNeverCarriesParameterSets)
{
    Bytes au = lengthPrefixed(slice);
    EXPECT_EQ(payloadOf(buildVideoMessage({au, false, {}, {}}, 5, 6)),
        concat({bytes(R"({"cap":5,"snd":6})"), annexB(slice)}));
    // The keyframe flag alone decides: parameter sets that are supplied with a non-keyframe are
    // still dropped.
    EXPECT_EQ(payloadOf(buildVideoMessage({au, false, sps, pps}, 5, 6)),
        concat({bytes(R"({"cap":5,"snd":6})"), annexB(slice)}));
}

TEST_F(VideoMessageTest, TruncatedNalEndsTheWalkAndKeepsWhatCameBefore)
{
    Bytes truncatedNal = lengthPrefixed(idr);
    // The length still says 5, but only 4 bytes follow it.
    truncatedNal.pop_back();
    const Bytes header = bytes(R"({"cap":0,"snd":0})");
    struct Case {
        const char* name;
        Bytes accessUnit;
        Bytes body;
    };
    // A NAL that runs past the end is dropped whole, never copied in part, and the walk ends
    // there. The length 0xFFFFFFFF would wrap around if added to a 32-bit offset, so it has to be
    // compared with the bytes that remain. A zero length is not an error: it gives a bare start
    // code and the walk goes on to the next NAL.
    const Case cases[] = {
        {"last length points past the end", concat({lengthPrefixed(sei), truncatedNal}), annexB(sei)},
        {"length far beyond the data",
            concat({lengthPrefixed(slice), bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x65})}), annexB(slice)},
        {"stray bytes shorter than a length", concat({lengthPrefixed(slice), bytes({0x00, 0x00, 0x00})}),
            annexB(slice)},
        {"empty access unit", {}, {}},
        {"zero-length NAL", concat({lengthPrefixed({}), lengthPrefixed(slice)}),
            concat({annexB({}), annexB(slice)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(payloadOf(buildVideoMessage({c.accessUnit, false, {}, {}}, 0, 0)), concat({header, c.body}));
    }
}

TEST(VideoHeaderTest, WritesSignedMillisecondsWithoutSpaces)
{
    EXPECT_EQ(videoHeader(0, 0), R"({"cap":0,"snd":0})");
    EXPECT_EQ(videoHeader(-5, 12), R"({"cap":-5,"snd":12})");
    // The full signed 64-bit range must fit, so room for a time has to allow 20 characters: a
    // minus sign and 19 digits.
    EXPECT_EQ(videoHeader(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()),
        R"({"cap":-9223372036854775808,"snd":9223372036854775807})");
}

TEST_F(VideoMessageTest, BuildsInOneAllocation)
{
    // A 1080p-sized keyframe in slices, and parameter sets both small and larger than the slack.
    Bytes au;
    // Eight slices of 25,000 bytes, each with its 4-byte length, make an access unit of 200,032
    // bytes.
    for (int i = 0; i < 8; ++i) {
        Bytes nal(25'000, std::byte{0x42});
        nal[0] = std::byte{0x65};
        au = concat({au, lengthPrefixed(nal)});
    }
    const Bytes bigSps(300, std::byte{0x67});
    for (const Bytes* parameterSet : {&sps, &bigSps}) {
        // Built before the counter is read, so that anything it allocates itself is not counted.
        const EncodedAccessUnit frame{au, true, *parameterSet, pps};
        std::size_t before = allocations.load();
        Bytes message = buildVideoMessage(frame, 1'700'000'000'000, 1'700'000'000'001);
        // The single allocation is the message buffer. If too little space were reserved up front,
        // the buffer would have to grow and the count would go above 1.
        EXPECT_EQ(allocations.load() - before, 1u) << "SPS of " << parameterSet->size() << " bytes";
        EXPECT_EQ(readBigEndian32(message.data()), message.size() - 4);
    }
}

} // namespace
} // namespace tarn
