/*
 * Checks the length-prefixed wire format from both ends. The writing side puts a 4-byte big-endian
 * length before a payload, and the reading side takes stream pieces through feed() and hands back
 * whole payloads through next(), which gives nothing when no complete frame is waiting. The reader
 * tests build their input with frame(), so writer and reader must agree, and drain() and
 * readInPieces() run the feed-then-empty loop for them.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "protocol/framing.h"
#include "unit/session/session_test_support.h"

namespace tarn {
namespace {

using testing::bytes;
using testing::concat;

TEST(FramingTest, PrefixesThePayloadWithItsBigEndianLength)
{
    EXPECT_EQ(frame(std::string_view("{}")), bytes({0x00, 0x00, 0x00, 0x02, '{', '}'}));

    // 0x010203 is 66051 bytes, chosen so that the three low length bytes all differ; a swapped
    // byte order would show in the header.
    Bytes large(0x01'02'03, std::byte{0x5A});
    Bytes framed = frame(large);
    ASSERT_EQ(framed.size(), 4 + large.size());
    EXPECT_EQ(Bytes(framed.begin(), framed.begin() + 4), bytes({0x00, 0x01, 0x02, 0x03}));
    EXPECT_TRUE(std::equal(large.begin(), large.end(), framed.begin() + 4));
}

TEST(FramingTest, AcceptsReceiverLengthsFromOneToFFFFF)
{
    struct Case {
        std::array<int, 4> header;
        std::optional<std::uint32_t> length;
    };
    // The accepted range has both ends tested: 0 is refused, 1 and 0x0FFFFF (1,048,575) pass, and
    // 0x100000, one more, is refused. The 256 case would read as 65,536 if the two low bytes were
    // swapped.
    const Case cases[] = {
        {{0x00, 0x00, 0x00, 0x00}, std::nullopt},
        {{0x00, 0x00, 0x00, 0x01}, 1},
        {{0x00, 0x00, 0x01, 0x00}, 256},
        {{0x00, 0x0F, 0xFF, 0xFF}, 1'048'575},
        {{0x00, 0x10, 0x00, 0x00}, std::nullopt},
        {{0x01, 0x00, 0x00, 0x00}, std::nullopt},
        {{0xFF, 0xFF, 0xFF, 0xFF}, std::nullopt},
    };
    for (const Case& c : cases) {
        Bytes header = bytes({c.header[0], c.header[1], c.header[2], c.header[3]});
        EXPECT_EQ(receiverPayloadLength(std::span<const std::byte, 4>(header.data(), 4)), c.length)
            << c.header[0] << " " << c.header[1] << " " << c.header[2] << " " << c.header[3];
    }
}

// Calls next() until it returns nothing, so one feed() that completes several frames yields them
// all, in order. It also stops when the reader has failed, so callers check failed() separately.
std::vector<Bytes> drain(FrameReader& reader)
{
    std::vector<Bytes> out;
    while (auto payload = reader.next()) {
        out.push_back(std::move(*payload));
    }
    return out;
}

// Feeds `stream` in pieces of `size` bytes, draining after each.
std::vector<Bytes> readInPieces(const Bytes& stream, std::size_t size, FrameReader& reader)
{
    std::vector<Bytes> out;
    // The last piece may be shorter than the others, and size must not be 0 or the loop would
    // never advance.
    for (std::size_t at = 0; at < stream.size(); at += size) {
        std::size_t n = std::min(size, stream.size() - at);
        reader.feed(std::span<const std::byte>(stream.data() + at, n));
        for (auto& payload : drain(reader)) {
            out.push_back(std::move(payload));
        }
    }
    return out;
}

class FrameReaderTest : public ::testing::Test {
protected:
    // Framed, these take 25, 5, 304 and 17 bytes, 351 in all. The 300-byte payload needs two
    // length bytes, and the 1-byte one is the smallest allowed.
    const std::vector<Bytes> payloads{bytes(R"({"type":"ping","t":1})"), bytes("x"), Bytes(300, std::byte{0x7F}),
        bytes(R"({"type":"kf"})")};

    Bytes stream() const
    {
        Bytes out;
        for (const auto& payload : payloads) {
            auto framed = frame(payload);
            out.insert(out.end(), framed.begin(), framed.end());
        }
        return out;
    }
};

TEST_F(FrameReaderTest, YieldsTheSameMessagesHoweverTheStreamIsCut)
{
    const Bytes all = stream();
    // Sizes 1 to 3 cut the first header itself, 4 delivers it exactly, and 301 ends inside the
    // third frame. The last size feeds everything at once.
    for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}, std::size_t{5},
             std::size_t{7}, std::size_t{64}, std::size_t{301}, all.size()}) {
        FrameReader reader;
        EXPECT_EQ(readInPieces(all, size, reader), payloads) << "pieces of " << size;
        EXPECT_FALSE(reader.failed());
        EXPECT_EQ(reader.bufferedSize(), 0u);
    }
}

TEST_F(FrameReaderTest, YieldsEveryMessageOfOneCoalescedChunkInOrder)
{
    // Two-piece cuts at every position: coalesced messages before the cut, a split one across it.
    const Bytes all = stream();
    // Both ends are included, so the first or the second piece is empty in turn, and feeding an
    // empty span must be harmless.
    for (std::size_t cut = 0; cut <= all.size(); ++cut) {
        FrameReader reader;
        reader.feed(std::span<const std::byte>(all.data(), cut));
        auto got = drain(reader);
        reader.feed(std::span<const std::byte>(all.data() + cut, all.size() - cut));
        for (auto& payload : drain(reader)) {
            got.push_back(std::move(payload));
        }
        ASSERT_EQ(got, payloads) << "cut at " << cut;
    }
}

TEST(FrameReaderLimitsTest, WaitsForAWholeHeaderAndPayload)
{
    FrameReader reader;
    // Three header bytes give no length yet. The fourth arrives together with part of the payload
    // and makes the length 3, so "ab" must still wait for "c".
    reader.feed(bytes({0x00, 0x00, 0x00}));
    EXPECT_EQ(reader.next(), std::nullopt);
    reader.feed(bytes({0x03, 'a', 'b'}));
    EXPECT_EQ(reader.next(), std::nullopt);
    EXPECT_FALSE(reader.failed());
    reader.feed(bytes({'c'}));
    EXPECT_EQ(reader.next(), bytes("abc"));
}

TEST(FrameReaderLimitsTest, AcceptsTheLargestPayload)
{
    Bytes payload(0x0F'FFFF, std::byte{'a'});
    FrameReader reader;
    reader.feed(frame(payload));
    EXPECT_EQ(reader.next(), payload);
    EXPECT_FALSE(reader.failed());
}

TEST(FrameReaderLimitsTest, StopsForGoodAtAHeaderOutOfRange)
{
    // One header is just below the range and one just above it. Each gets a new reader, because
    // failure is permanent.
    for (const Bytes& badHeader : {bytes({0x00, 0x00, 0x00, 0x00}), bytes({0x00, 0x10, 0x00, 0x00})}) {
        FrameReader reader;
        // The message before the bad header still arrives; nothing after it does.
        reader.feed(concat({frame(std::string_view("first")), badHeader, frame(std::string_view("later"))}));
        EXPECT_EQ(reader.next(), bytes("first"));
        EXPECT_EQ(reader.next(), std::nullopt);
        EXPECT_TRUE(reader.failed());
        reader.feed(frame(std::string_view("after")));
        EXPECT_EQ(reader.next(), std::nullopt);
        // A failed reader keeps no bytes, neither the rest of the bad chunk nor what is fed later,
        // so its buffer cannot grow.
        EXPECT_EQ(reader.bufferedSize(), 0u);
    }
}

} // namespace
} // namespace tarn
