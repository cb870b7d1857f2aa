/*
 * Encodes desktop pictures with the sender's x264 encoder, feeds the Annex B bytes to
 * H264DecoderSink and checks its counts, its recovery from damage and what its observers receive.
 * Stream runs one encoder on virtual time and collects the units; the fixture scans their bytes
 * for a summary and hands both to the sink. The encoder's state runs on between encode calls,
 * while streamStarted makes the sink wait for a keyframe, and the recovery tests rest on that
 * difference.
 */
#include "tarn-receiver/h264_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/x264/x264_encoder.h"
#include "runtime/virtual_time.h"
#include "tarn-receiver/picture_mailbox.h"
#include "tarn-receiver/png_frame_saver.h"
#include "support/saved_files.h"
#include "support/temp_folder.h"
#include "unit/media/h264_test_decoder.h"

namespace tarn::receiver {
namespace {

using namespace std::chrono_literals;

constexpr int width = 320;
constexpr int height = 240;
constexpr int highProfile = 100;

// One access unit as the receiver hands it to its sink.
struct Unit {
    std::vector<std::byte> annexB;
    bool keyframe = false;
};

// Encodes desktop pictures with the sender's own encoder, on the test thread.
class Stream {
public:
    // The output callback keeps `this`, so a Stream must stay where it was built.
    Stream()
    {
        // Two slices on any machine: a keyframe cut to a third then ends inside its first slice.
        auto made = makeX264Encoder({.width = width, .height = height, .sliceThreads = 2},
                                    {.output = [this](std::int32_t status, const EncodedAccessUnit* unit, std::int64_t) {
                                         if (status == 0 && unit != nullptr) {
                                             units.push_back({test::annexB(*unit), unit->keyframe});
                                         }
                                     },
                                     .clock = &time.clock(),
                                     .queue = time.makeQueue("sender.encoder")});
        EXPECT_TRUE(made.has_value());
        encoder = std::move(*made);
    }
    // Left to the implicit order, `units` would be destroyed before the encoder whose callback
    // writes to it. Resetting the encoder first and then running the queue lets leftover work
    // finish while the list still exists.
    ~Stream()
    {
        encoder.reset();
        time.runUntilIdle();
    }

    // `count` pictures, the desktop scrolling by a line each; the first a keyframe if asked.
    std::vector<Unit> encode(int count, bool keyframeFirst = false)
    {
        units.clear();
        for (int i = 0; i < count; ++i) {
            auto frame = std::make_shared<VideoFrame>(PixelFormat::nv12, width, height);
            test::drawDesktop(*frame, scroll++);
            EXPECT_EQ(encoder->encodeFrame(frame, 0ns, 1000 + i, keyframeFirst && i == 0), EncodeStatus::ok);
            // Runs the encoder's queue after each picture, so its unit is collected before the
            // next picture goes in or the list is returned.
            time.runUntilIdle();
        }
        return units;
    }

private:
    VirtualTime time;
    std::unique_ptr<VideoEncoder> encoder;
    std::vector<Unit> units;
    int scroll = 0;
};

// Damaged bytes may not scan; they then get a default summary, so the sink still receives them and
// has to cope.
AnnexBSummary summaryOf(std::span<const std::byte> annexB)
{
    const auto scanned = scanAnnexB(annexB);
    return std::holds_alternative<AnnexBSummary>(scanned) ? std::get<AnnexBSummary>(scanned) : AnnexBSummary{};
}

// What the observers saw.
struct Seen final : PictureObserver {
    std::vector<std::int64_t> numbers;
    std::vector<bool> keyframes;
    void picture(const DecodedPicture& picture) override
    {
        numbers.push_back(picture.number);
        keyframes.push_back(picture.keyframe);
    }
};

class H264DecoderSinkTest : public ::testing::Test {
protected:
    // `sink` is declared after `seen`, so it is destroyed before the observer it was given.
    H264DecoderSinkTest()
    {
        auto made = H264DecoderSink::make();
        EXPECT_TRUE(made.has_value());
        sink = std::move(*made);
        sink->addObserver(seen);
        sink->streamStarted();
    }

    void feed(const std::vector<Unit>& units)
    {
        for (const Unit& unit : units) {
            feedBytes(unit.annexB);
        }
    }
    // Scans the bytes as they are now, so a damaged unit comes with a summary of the damaged
    // bytes.
    void feedBytes(std::span<const std::byte> annexB) { sink->accessUnit({}, summaryOf(annexB), annexB); }

    DecodeCounts counts() const { return sink->decodeCounts().value(); }

    Stream stream;
    Seen seen;
    std::unique_ptr<H264DecoderSink> sink;
};

TEST_F(H264DecoderSinkTest, DecodesEveryAccessUnitOfTheSendersEncoderAtOnce)
{
    const auto units = stream.encode(6);
    ASSERT_EQ(units.size(), 6u);
    ASSERT_TRUE(units[0].keyframe);
    EXPECT_EQ(counts(), DecodeCounts{});

    for (std::size_t i = 0; i < units.size(); ++i) {
        // Counts after each single unit: once units[0] is in, decoded must already be 1, where a
        // decoder that delays its output would still show 0.
        feedBytes(units[i].annexB);
        EXPECT_EQ(counts().decoded, static_cast<std::int64_t>(i + 1)) << "no picture held back";
    }
    EXPECT_EQ(counts(), (DecodeCounts{.decoded = 6, .keyframes = 1, .decodeErrors = 0, .profile = highProfile,
                                      .width = width, .height = height}));
    EXPECT_EQ(seen.numbers, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(seen.keyframes, (std::vector<bool>{true, false, false, false, false, false}));
}

// Each case damages a stream of a keyframe and four P pictures, then a forced keyframe and two
// P pictures follow: the damage and what depends on it are counted, never shown, and the
// keyframe recovers.
TEST_F(H264DecoderSinkTest, DamageIsCountedUntilAKeyframeRecovers)
{
    struct Case {
        const char* name;
        std::function<void(std::vector<Unit>&)> damage;
        std::int64_t decoded;
        std::int64_t errors;
    };
    // Everything from the first loss on counts as an error. With noise in u[2], u[0] and u[1]
    // decode and u[2] to u[4] fail, giving 2 and 3; a cut keyframe costs all five. An erased unit
    // is not fed, so only the four left count.
    const std::vector<Case> cases = {
        {"the stream starts with a P picture", [](std::vector<Unit>& u) { u.erase(u.begin()); }, 0, 4},
        {"the keyframe is cut short", [](std::vector<Unit>& u) { u[0].annexB.resize(u[0].annexB.size() / 3); }, 0, 5},
        {"noise after the start code of the second P picture",
         [](std::vector<Unit>& u) {
             // Neighbouring noise bytes differ by 37 modulo 256, so two zeros never meet and no
             // further start code can form. For example, i = 5 gives 185, and i = 7 gives 259,
             // which wraps to 3.
             for (std::size_t i = 5; i < u[2].annexB.size(); ++i) {
                 u[2].annexB[i] = std::byte(i * 37);
             }
         },
         2, 3},
        {"only parameter sets, no slice", [](std::vector<Unit>& u) { u[0].annexB.resize(30); u.resize(1); }, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink->streamStarted();
        const DecodeCounts before = counts();
        // The keyframe must be forced, because the encoder goes on from the previous case and
        // could otherwise begin with a P picture.
        auto units = stream.encode(5, true);
        c.damage(units);
        feed(units);
        const DecodeCounts damaged = counts();
        EXPECT_EQ(damaged.decoded - before.decoded, c.decoded);
        EXPECT_EQ(damaged.decodeErrors - before.decodeErrors, c.errors);
        EXPECT_TRUE(sink->awaitsKeyframe());

        // The encoder never learns of the damage, so its plain P pictures would keep referring to
        // lost ones. The forced keyframe and its two P pictures make the 3.
        feed(stream.encode(3, true));
        EXPECT_EQ(counts().decoded - damaged.decoded, 3);
        EXPECT_EQ(counts().decodeErrors, damaged.decodeErrors);
        EXPECT_FALSE(sink->awaitsKeyframe());
    }
}

TEST_F(H264DecoderSinkTest, ANewStreamWaitsForItsOwnKeyframe)
{
    feed(stream.encode(3, true));
    ASSERT_EQ(counts().decoded, 3);

    // The same encoder goes on, but to the decoder this is a new connection: its P pictures
    // refer to pictures it no longer has.
    sink->streamStarted();
    feed(stream.encode(2));
    EXPECT_EQ(counts().decoded, 3);
    EXPECT_EQ(counts().decodeErrors, 2);

    feed(stream.encode(2, true));
    EXPECT_EQ(counts().decoded, 5);
    EXPECT_EQ(counts().keyframes, 2);
    // Refused units take no number: 3 pictures, two errors and 2 more pictures end at 5.
    EXPECT_EQ(seen.numbers.back(), 5) << "numbers go on across streams";
}

// The desktop's sidebar is (40, 70, 140) and its background (120, 150, 170); a few levels of
// difference come from the encoder and the colour conversions.
void expectColour(std::array<int, 3> seen, std::array<int, 3> expected)
{
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(seen[i], expected[i], 8) << "channel " << i;
    }
}

TEST_F(H264DecoderSinkTest, SavesTheFirstAndEveryNthPictureAsReadableRgbPngs)
{
    const test::TempFolder folder("tarn-receiver-png");
    const auto& directory = folder.path();
    std::vector<std::string> reports;
    PngFrameSaver saver(directory, 2, [&](std::string_view line) { reports.emplace_back(line); });
    sink->addObserver(saver);

    feed(stream.encode(5));

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator promises no order; zero-padded numbers make the sorted names follow the
    // picture numbers.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"frame-000001.png", "frame-000003.png", "frame-000005.png"}));
    EXPECT_EQ(saver.saved(), 3);
    const auto png = test::readPng(directory / "frame-000003.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, width);
    EXPECT_EQ(png->height, height);
    // Both samples differ by far more than the tolerance between red and blue, so swapped channels
    // would fail here.
    expectColour(png->at(10, height / 2), {40, 70, 140});
    expectColour(png->at(width - 5, height - 5), {120, 150, 170});
    EXPECT_TRUE(reports.empty());
}

TEST_F(H264DecoderSinkTest, AFailedSaveIsReportedOnceAndDecodingGoesOn)
{
    std::vector<std::string> reports;
    // An interval of 1 tries to save all three pictures, so failed() reaches 3 while only the
    // first file is reported.
    PngFrameSaver saver("/nonexistent-tarn-directory", 1, [&](std::string_view line) { reports.emplace_back(line); });
    sink->addObserver(saver);
    feed(stream.encode(3));
    EXPECT_EQ(counts().decoded, 3);
    EXPECT_EQ(saver.failed(), 3);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].starts_with("error: save-frames: cannot write /nonexistent-tarn-directory/frame-000001.png: "))
        << reports[0];
}

TEST_F(H264DecoderSinkTest, WindowFeedPublishesRgb32AndRingsOncePerLook)
{
    PictureMailbox mailbox;
    int wakeUps = 0;
    WindowFeed feed(mailbox, [&] { ++wakeUps; });
    sink->addObserver(feed);

    // `this->` is needed because the local `feed` hides the fixture's method. Three pictures
    // arrive before the first take, yet the callback runs once.
    this->feed(stream.encode(3));
    EXPECT_EQ(wakeUps, 1) << "the window had not looked yet";
    mailbox.take([&](const RgbImage& newest) {
        ASSERT_EQ(newest.width, width);
        ASSERT_EQ(newest.height, height);
        std::uint32_t word = 0;
        // Rows are `stride` bytes apart, which need not equal width * 4, and memcpy needs no
        // alignment. Red sits in bits 16 to 23, so an exact (40, 70, 140) reads as 0x28468C below
        // the ignored top byte.
        std::memcpy(&word, newest.pixels.data() + (height / 2) * newest.stride + 10 * 4, 4);
        expectColour({int(word >> 16 & 0xff), int(word >> 8 & 0xff), int(word & 0xff)}, {40, 70, 140});
    });
    this->feed(stream.encode(1));
    EXPECT_EQ(wakeUps, 2);
}

} // namespace
} // namespace tarn::receiver
