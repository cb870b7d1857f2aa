/*
 * Tests the x264 encoder through the VideoEncoder interface, along with the plain functions that
 * choose its rate control and write its log line. The fixture gives the encoder a clock and a
 * queue from one VirtualTime, so encodeFrame only queues work and the output handler runs when a
 * test lets the time run. The handler copies what it gets into `outputs`, which the tests read
 * afterwards. Access units are split into NAL types or decoded, so the stream itself is judged and
 * not just the encoder's flags. The last test gives no queue and waits in real time for an output
 * from another thread.
 */
#include <cstdio>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/video_encoder.h"
#include "platform/linux/x264/x264_encoder.h"
#include "platform/linux/x264/x264_params.h"
#include "protocol/stream_quality.h"
#include "runtime/virtual_time.h"
#include "support/log_capture.h"
#include "unit/media/h264_test_decoder.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using test::H264Decoder;

// H.264 NAL unit types, compared with what test::nalTypes finds in an access unit: 5 is a slice of
// an IDR picture, 6 is supplemental information.
constexpr int nalIdr = 5;
constexpr int nalSei = 6;

// One output as the handler saw it, copied out of the encoder's buffers.
struct Output {
    // An EncodeStatus value. When the handler got no unit, the fields below keep their defaults
    // and the byte vectors stay empty.
    std::int32_t status = 0;
    // The number given to encodeFrame with the frame, handed back with its output; tests use it to
    // tell which frame an output belongs to.
    std::int64_t captureMillis = 0;
    bool keyframe = false;
    std::vector<std::byte> accessUnit;
    // The parameter sets come with keyframes; the tests expect the SPS to be empty on the frame
    // after one.
    std::vector<std::byte> sps;
    std::vector<std::byte> pps;

    // Puts a stored output back into the shape the handler received, so that test::annexB can turn
    // it into a stream for the decoder.
    EncodedAccessUnit unit() const { return {.accessUnit = accessUnit, .keyframe = keyframe, .sps = sps, .pps = pps}; }
};

// Runs the encoder's queue in virtual time on the test thread, so outputs are deterministic.
class X264EncoderTest : public ::testing::Test {
protected:
    // The encoder goes first and the queue is then drained, while `outputs` and `time` still
    // exist. The handler writes through `this`, and members die in reverse order, so without this
    // `outputs` would be gone before the encoder and its last outputs.
    ~X264EncoderTest() override
    {
        encoder.reset();
        time.runUntilIdle();
    }

    // Hands the result back unchecked, so a test can look at refused settings; start() is the
    // variant that demands success. The handler captures `this`, so an encoder made here must not
    // outlive the fixture.
    tl::expected<std::unique_ptr<VideoEncoder>, std::string> make(EncoderSettings settings)
    {
        return makeX264Encoder(settings, {.output =
                                              [this](std::int32_t status, const EncodedAccessUnit* unit, std::int64_t cap) {
                                                  Output out{.status = status, .captureMillis = cap};
                                                  // A null unit is allowed: the output is then
                                                  // recorded with its status and capture time alone,
                                                  // so a test still sees that the frame was answered.
                                                  if (unit) {
                                                      out.keyframe = unit->keyframe;
                                                      out.accessUnit.assign(unit->accessUnit.begin(), unit->accessUnit.end());
                                                      out.sps.assign(unit->sps.begin(), unit->sps.end());
                                                      out.pps.assign(unit->pps.begin(), unit->pps.end());
                                                  }
                                                  outputs.push_back(std::move(out));
                                              },
                                          .clock = &time.clock(),
                                          .queue = time.makeQueue("sender.encoder")});
    }

    // May be called again in one test: the assignment destroys the previous encoder. A failed
    // ASSERT leaves only this function, not the test that called it.
    void start(EncoderSettings settings)
    {
        auto made = make(settings);
        ASSERT_TRUE(made.has_value()) << made.error();
        encoder = std::move(*made);
        // frame() draws in this size and format. Left unset, it would make frames the encoder
        // refuses as badFrame.
        this->settings = settings;
    }

    // Makes a new buffer at each call, in the size and format of the running encoder. Tests pass a
    // changing scroll to get moving content and keep one frame when the content does not matter.
    std::shared_ptr<VideoFrame> frame(int scroll = 0) const
    {
        auto f = std::make_shared<VideoFrame>(settings.pixelFormat, settings.width, settings.height);
        test::drawDesktop(*f, scroll);
        return f;
    }

    // Submits and encodes one frame; returns its output.
    const Output& encode(const std::shared_ptr<const VideoFrame>& f, bool forceKeyframe = false)
    {
        // The count before the call serves twice: it shows that exactly one output was added, and
        // it gives each frame its own capture time, 1000 for the first, 1001 for the second. The
        // returned reference points into `outputs`, so it must be used before the next encode,
        // which may move the vector's storage.
        const auto before = outputs.size();
        EXPECT_EQ(encoder->encodeFrame(f, 0ns, 1000 + std::int64_t(before), forceKeyframe), EncodeStatus::ok);
        time.runUntilIdle();
        EXPECT_EQ(outputs.size(), before + 1);
        return outputs.back();
    }

    // Declared first and so destroyed last: the log and the encoder hold its clock and queues.
    VirtualTime time;
    test::LogCapture log{{.clock = &time.clock(), .queue = time.makeQueue("log")}};
    EncoderSettings settings;
    std::unique_ptr<VideoEncoder> encoder;
    std::vector<Output> outputs;
};

TEST(EncoderSettingsTest, LowLatencyRateControlFollowsSizeAndPreference)
{
    struct Case {
        int width;
        int height;
        std::optional<bool> preference;
        bool expected;
    };
    // Without a preference the size decides: 4096x2304 is still on, 4098 wide is off. A preference
    // of false turns it off at a size that would allow it, but true cannot turn it on for
    // 2304x4098.
    for (const Case& c : {Case{4096, 2304, std::nullopt, true}, Case{4098, 2304, std::nullopt, false},
                          Case{1920, 1080, false, false}, Case{1920, 1080, true, true}, Case{2304, 4098, true, false}}) {
        EncoderSettings s{.width = c.width, .height = c.height, .lowLatencyPreference = c.preference};
        EXPECT_EQ(useLowLatencyRateControl(s), c.expected) << c.width << "x" << c.height;
    }
}

TEST(EncoderSettingsTest, ReadyLineNamesSizeRateQualityAndRateControl)
{
    // The rate is shown in whole megabits, 10 for balanced and 6 for fast. The last word repeats
    // the flag passed as second argument; the line does not work it out from the size.
    EXPECT_EQ(encoderReadyLine({.width = 1440, .height = 810, .averageBitRate = averageBitRate(StreamQuality::balanced), .qualityName = std::string(text(StreamQuality::balanced))}, true),
              "encoder ready: 1440x810 H.264 10Mbps quality=balanced lowLatencyRC=true");
    EXPECT_EQ(encoderReadyLine({.width = 4098, .height = 2304, .averageBitRate = averageBitRate(StreamQuality::fast), .qualityName = std::string(text(StreamQuality::fast))}, false),
              "encoder ready: 4098x2304 H.264 6Mbps quality=fast lowLatencyRC=false");
}

TEST_F(X264EncoderTest, LogsReadyLineOrFatalLine)
{
    start({.width = 640, .height = 360, .averageBitRate = averageBitRate(StreamQuality::best), .qualityName = std::string(text(StreamQuality::best))});
    // An odd width is refused: make() yields an error and no encoder. Both calls write to the same
    // log, so the fatal line is expected after the first encoder's ready line.
    auto odd = make({.width = 641, .height = 360});
    EXPECT_FALSE(odd.has_value());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"encoder ready: 640x360 H.264 18Mbps quality=best lowLatencyRC=true",
                                                   "FATAL: VTCompressionSessionCreate failed"}));
}

TEST_F(X264EncoderTest, FirstFrameIsHighProfileIdrWithParameterSetsAndNoSei)
{
    start({.width = 640, .height = 360});
    const auto f = frame();
    // Calls encodeFrame directly, because encode() also runs the queue and would hide an output
    // delivered from inside the call.
    ASSERT_EQ(encoder->encodeFrame(f, 0ns, 1234, false), EncodeStatus::ok);
    EXPECT_TRUE(outputs.empty()) << "output must come from the encoder's thread, not from the call";
    time.runUntilIdle();
    ASSERT_EQ(outputs.size(), 1U);
    const Output& first = outputs[0];
    EXPECT_EQ(first.status, EncodeStatus::ok);
    EXPECT_EQ(first.captureMillis, 1234);
    EXPECT_TRUE(first.keyframe);
    ASSERT_GE(first.sps.size(), 4U);
    // The parameter sets are stored without a start code or length, so byte 0 is the NAL header.
    // Its low five bits are the type, 7 for an SPS and 8 for a PPS: a header of 0x67 gives 7. In
    // an SPS the profile follows in byte 1.
    EXPECT_EQ(std::to_integer<int>(first.sps[0]) & 0x1f, 7);
    EXPECT_EQ(std::to_integer<int>(first.sps[1]), 100) << "profile_idc must be High";
    ASSERT_FALSE(first.pps.empty());
    EXPECT_EQ(std::to_integer<int>(first.pps[0]) & 0x1f, 8);
    const auto types = test::nalTypes(first.accessUnit);
    ASSERT_TRUE(types.has_value()) << "4-byte lengths must cover the access unit exactly";
    EXPECT_NE(std::find(types->begin(), types->end(), nalIdr), types->end());
    EXPECT_EQ(std::find(types->begin(), types->end(), nalSei), types->end());

    // The second frame shows the opposite case: no keyframe flag, no SPS and no IDR slice in the
    // bytes. `first` must not be used from here on, since this output may have moved the vector.
    const Output& second = encode(frame(3));
    EXPECT_FALSE(second.keyframe);
    EXPECT_TRUE(second.sps.empty());
    const auto secondTypes = test::nalTypes(second.accessUnit);
    ASSERT_TRUE(secondTypes.has_value());
    EXPECT_EQ(std::find(secondTypes->begin(), secondTypes->end(), nalIdr), secondTypes->end());
}

TEST_F(X264EncoderTest, ForcedFrameIsIdrOnThatFrame)
{
    start({.width = 640, .height = 360});
    std::vector<bool> keyframes;
    for (int i = 0; i < 6; ++i) {
        // Only index 3 is forced, and index 0 is a keyframe because it opens the stream. The exact
        // pattern shows that the request takes effect on its own frame and does not stick to the
        // ones after it.
        keyframes.push_back(encode(frame(i), i == 3).keyframe);
    }
    EXPECT_EQ(keyframes, (std::vector<bool>{true, false, false, true, false, false}));
    const auto types = test::nalTypes(outputs[3].accessUnit);
    ASSERT_TRUE(types.has_value());
    EXPECT_NE(std::find(types->begin(), types->end(), nalIdr), types->end());
    EXPECT_FALSE(outputs[3].sps.empty());
}

// Every frame's output comes out of its own encode (zero delay), the decoder needs no reordering,
// and the keyframe of a desktop with small text is readable.
TEST_F(X264EncoderTest, DecodesIndependentlyWithReadableKeyframes)
{
    struct Case {
        StreamQuality quality;
        int width;
        int height;
        PixelFormat format;
        // Slices split the keyframe's bits differently on each machine: the measured cases name
        // their count, and one takes the machine's own (one per core) with a looser bound.
        int sliceThreads = 2;
        // Lowest accepted luma PSNR of the first frame, measured against the picture that was
        // drawn.
        double leastDb = 35.0;
    };
    for (const Case& c : {Case{StreamQuality::best, 1920, 1080, PixelFormat::nv12},
                          Case{StreamQuality::balanced, 1440, 810, PixelFormat::nv12},
                          Case{StreamQuality::fast, 960, 540, PixelFormat::nv12},
                          Case{StreamQuality::best, 1280, 720, PixelFormat::bgra},
                          Case{StreamQuality::best, 1920, 1080, PixelFormat::nv12, 0, 33.0}}) {
        SCOPED_TRACE(testing::Message() << text(c.quality) << " " << c.width << "x" << c.height << " slice threads "
                                        << c.sliceThreads);
        outputs.clear();
        // Replaces the encoder of the previous case, whose queue is already idle because encode()
        // drains it. Each case therefore opens with a new keyframe, which its own new decoder can
        // start from.
        start({.width = c.width, .height = c.height, .averageBitRate = averageBitRate(c.quality), .qualityName = std::string(text(c.quality)), .pixelFormat = c.format, .sliceThreads = c.sliceThreads});
        H264Decoder decoder;
        std::size_t bytes = 0;
        const int frames = 120;
        for (int i = 0; i < frames; ++i) {
            const auto f = frame(i * 2);
            const Output& out = encode(f);
            ASSERT_EQ(out.status, EncodeStatus::ok);
            bytes += out.accessUnit.size();
            // The decoder must give a picture for each access unit as it is fed. A stream that
            // held a frame back for reordering would fail here on the first late picture.
            const auto picture = decoder.decode(test::annexB(out.unit()));
            ASSERT_TRUE(picture.has_value()) << "frame " << i << " did not decode at once";
            EXPECT_NE(picture->pictureType, 'B');
            if (i == 0) {
                // The reference is drawn as nv12 even when the encoder was fed bgra, because only
                // luma planes are compared. For the bgra case the loss therefore includes the
                // colour conversion.
                VideoFrame reference(PixelFormat::nv12, c.width, c.height);
                test::drawDesktop(reference, 0);
                const double db = test::psnr(picture->luma, test::luma(reference));
                std::printf("[ measure  ] %s %dx%d, %d slice threads (0: per core), keyframe %zu bytes, PSNR-Y %.1f dB\n",
                            std::string(text(c.quality)).c_str(), c.width, c.height, c.sliceThreads,
                            out.accessUnit.size(), db);
                EXPECT_GE(db, c.leastDb);
                EXPECT_TRUE(picture->limitedRange);
                EXPECT_EQ(picture->colorMatrix, 6);
                EXPECT_EQ(decoder.profile(), 100);
            }
        }
        EXPECT_EQ(decoder.reorderDepth(), 0);
        // Rate control is loose over two seconds of a scrolling page; report it, bound it coarsely.
        const double mbps = double(bytes) * 8.0 * expectedFrameRate / frames / 1e6;
        // Both figures are in Mbit/s; the measured one spreads the bytes over the time the frames
        // take at expectedFrameRate. For best, with a target of 18, results between 4.5 and 27
        // pass.
        const double target = double(averageBitRate(c.quality)) / 1e6;
        std::printf("[ measure  ] %s: %.2f Mbit/s over %d frames (target %.0f)\n", std::string(text(c.quality)).c_str(), mbps,
                    frames, target);
        EXPECT_LT(mbps, target * 1.5);
        EXPECT_GT(mbps, target * 0.25);
    }
}

TEST_F(X264EncoderTest, KeyframeAtTheLatestEvery3600Frames)
{
    start({.width = 64, .height = 64});
    const auto f = frame();
    std::vector<int> keyframeIndexes;
    // The bound is inclusive, so one frame more than the interval is encoded and the second
    // keyframe falls on the last index. Virtual time stands still in this loop, which keeps the
    // sixty-second rule out of the result.
    for (int i = 0; i <= maxKeyFrameInterval; ++i) {
        ASSERT_EQ(encoder->encodeFrame(f, 0ns, 0, false), EncodeStatus::ok);
        time.runUntilIdle();
        if (outputs.back().keyframe) {
            keyframeIndexes.push_back(i);
        }
    }
    EXPECT_EQ(keyframeIndexes, (std::vector<int>{0, maxKeyFrameInterval}));
}

TEST_F(X264EncoderTest, KeyframeAtTheLatestEverySixtySecondsByTheClock)
{
    start({.width = 64, .height = 64});
    const auto f = frame();
    std::vector<bool> keyframes;
    keyframes.push_back(encode(f).keyframe);
    // The sixty seconds count from the last keyframe. At 59 s none is due, at 60 s one is, and at
    // 90 s none again, because only 30 s have passed since the second.
    time.advance(59s);
    keyframes.push_back(encode(f).keyframe);
    time.advance(1s);
    keyframes.push_back(encode(f).keyframe);
    time.advance(30s);
    keyframes.push_back(encode(f).keyframe);
    EXPECT_EQ(keyframes, (std::vector<bool>{true, false, true, false}));
}

TEST_F(X264EncoderTest, RejectsFramesOfAnotherSizeOrFormatWithoutOutput)
{
    start({.width = 64, .height = 64});
    struct Empty : PixelBuffer {};
    // One of each kind: a wrong width, a wrong pixel format, a buffer that is no VideoFrame, and
    // null. They are refused by the call's return value and no output follows, so a caller must
    // not count them as in flight.
    const std::vector<std::shared_ptr<const PixelBuffer>> wrong{
        std::make_shared<VideoFrame>(PixelFormat::nv12, 66, 64), std::make_shared<VideoFrame>(PixelFormat::bgra, 64, 64),
        std::make_shared<Empty>(), nullptr};
    for (const auto& f : wrong) {
        EXPECT_EQ(encoder->encodeFrame(f, 0ns, 0, false), EncodeStatus::badFrame);
    }
    time.runUntilIdle();
    EXPECT_TRUE(outputs.empty());
}

// A torn-down encoder does not encode what was queued, but every accepted frame still gets its
// one output, so the session's in-flight count comes back.
TEST_F(X264EncoderTest, TeardownReturnsQueuedFramesAsInvalidated)
{
    start({.width = 64, .height = 64});
    const auto f = frame();
    ASSERT_EQ(encoder->encodeFrame(f, 0ns, 7, false), EncodeStatus::ok);
    ASSERT_EQ(encoder->encodeFrame(f, 0ns, 8, false), EncodeStatus::ok);
    // Destroyed before the queue has run, so both frames were accepted but neither was encoded.
    // Their outputs still arrive through the handler, in the order of submission: the second
    // carries capture time 8.
    encoder.reset();
    time.runUntilIdle();
    ASSERT_EQ(outputs.size(), 2U);
    for (const Output& out : outputs) {
        EXPECT_EQ(out.status, EncodeStatus::invalidated);
        EXPECT_TRUE(out.accessUnit.empty());
    }
    EXPECT_EQ(outputs[1].captureMillis, 8);
}

// With its own serial queue the encoder hands the output over from another thread.
TEST_F(X264EncoderTest, OwnThreadDeliversOutputOffTheCallersThread)
{
    // Set from the encoder's thread and read on the test's. One frame is sent, since a promise
    // takes only one value. It is declared before the encoder and so outlives it, which the
    // handler's reference needs.
    std::promise<std::pair<std::thread::id, bool>> delivered;
    auto made = makeX264Encoder({.width = 64, .height = 64},
                                {.output = [&](std::int32_t status, const EncodedAccessUnit* unit, std::int64_t) {
                                    delivered.set_value({std::this_thread::get_id(), status == EncodeStatus::ok && unit->keyframe});
                                }});
    ASSERT_TRUE(made.has_value());
    // start() was not used here, so the settings frame() draws from are filled in by hand.
    settings = {.width = 64, .height = 64};
    ASSERT_EQ((*made)->encodeFrame(frame(), 0ns, 0, false), EncodeStatus::ok);
    auto future = delivered.get_future();
    // This waits in real time, as no virtual clock was given; the ten seconds are only a ceiling
    // for a hung encoder.
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    const auto [thread, keyframe] = future.get();
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_TRUE(keyframe);
}

} // namespace
} // namespace tarn
