// The video sender alone, on virtual time: frames in flight, drops, and sends.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "session/video_sender.h"
#include "unit/session/sender_fixture.h"
#include "unit/session/session_test_support.h"

namespace tarn::testing {
namespace {

using namespace std::chrono_literals;
using Drops = VideoSender::Drops;
using testing::PrintTo;

class VideoSenderTest : public ::testing::Test {
protected:
    VideoSenderTest()
    {
        media->encoder = true;
        link->become(ConnectionState::ready);
        video->open(link);
        run();
    }

    void run() { time.runUntilIdle(); }
    // A captured frame; true when it went to the encoder at once.
    bool offer(int number)
    {
        const std::size_t before = media->encoded.size();
        video->frameCaptured(std::make_shared<TestFrame>(number), 0ns);
        return media->encoded.size() > before;
    }
    void output(std::int32_t status = EncodeStatus::ok) { video->frameEncoded(status, &unit, 1000); }
    // The numbers of the frames handed to the encoder, in order.
    std::vector<int> encodedFrames() const
    {
        std::vector<int> numbers;
        for (const auto& encoded : media->encoded) {
            numbers.push_back(static_cast<const TestFrame&>(*encoded.frame).number);
        }
        return numbers;
    }
    std::shared_ptr<FakeConnection> readyConnection()
    {
        auto next = std::make_shared<FakeConnection>(*queue, HostPort{"127.0.0.1", 9000}, std::nullopt);
        next->become(ConnectionState::ready);
        return next;
    }

    VirtualTime time;
    LogCapture log{time};
    std::shared_ptr<Queue> queue = time.makeQueue("sender.video");
    std::shared_ptr<FakeMediaPipeline> media = std::make_shared<FakeMediaPipeline>();
    std::shared_ptr<VideoSender> video = std::make_shared<VideoSender>(queue, time.clock(), media, nullptr);
    std::shared_ptr<FakeConnection> link =
        std::make_shared<FakeConnection>(*queue, HostPort{"127.0.0.1", 9000}, std::nullopt);
    // One NAL unit of one byte, as the encoder delivers it.
    Bytes nal = bytes({0, 0, 0, 1, 0x41});
    EncodedAccessUnit unit{nal, false, {}, {}};
};

TEST_F(VideoSenderTest, OutputThatComesBackBeforeTheEncodeCallReturnsFreesItsSlot)
{
    media->duringEncode = [this] { output(); };
    for (int frame = 1; frame <= 3; ++frame) {
        EXPECT_TRUE(offer(frame)) << "frame " << frame;
        run();
    }
    EXPECT_EQ(media->encoded.size(), 3u);
    EXPECT_EQ(link->sentFrames().size(), 3u);
    EXPECT_EQ(video->totalDrops(), (Drops{0, 0}));
}

TEST_F(VideoSenderTest, WindowDropsStartAgainWhenTakenAndTotalsDoNot)
{
    link->holdSends(true);
    for (int frame = 1; frame <= 3; ++frame) {
        ASSERT_TRUE(offer(frame));
        output();
    }
    EXPECT_EQ(video->pendingSendCount(), 3);
    EXPECT_FALSE(offer(4));
    EXPECT_FALSE(offer(5));
    EXPECT_EQ(video->takeWindowDrops(), (Drops{0, 2}));

    link->completeSends();
    run(); // frame 5, the newest dropped, goes to the encoder; its output does not come back
    ASSERT_EQ(encodedFrames().back(), 5);
    EXPECT_FALSE(offer(6));
    EXPECT_EQ(video->takeWindowDrops(), (Drops{1, 0}));
    EXPECT_EQ(video->takeWindowDrops(), (Drops{0, 0}));
    EXPECT_EQ(video->totalDrops(), (Drops{1, 2}));
}

TEST_F(VideoSenderTest, ClosingFreesBothStagesForTheNextConnection)
{
    link->holdSends(true);
    for (int frame = 1; frame <= 2; ++frame) {
        ASSERT_TRUE(offer(frame));
        output();
    }
    ASSERT_TRUE(offer(3)); // stays in the encoder, with two sends outstanding
    ASSERT_FALSE(offer(4));

    video->close();
    auto next = readyConnection();
    video->open(next);
    EXPECT_EQ(video->pendingSendCount(), 0);
    EXPECT_EQ(encodedFrames(), (std::vector<int>{1, 2, 3, 4}))
        << "the old frame in the encoder does not hold the new connection back";
    EXPECT_TRUE(media->encoded.back().forceKeyframe) << "a new connection starts with a keyframe";
    output(EncodeStatus::invalidated); // frame 3 comes back from the encoder, with no picture
    run();
    EXPECT_TRUE(next->sentFrames().empty());
    EXPECT_EQ(link->sentFrames().size(), 2u);
}

// A burst of frames dropped while a stage was full ends with one encode, of its newest frame, as
// soon as the stage has room; the drops are counted as before, the catch-up is not.
struct Burst {
    const char* name;
    bool sendsOutstanding; // false: the encoder is busy
    std::vector<int> busyFrames;
    Drops drops;
};

class DroppedBurst : public VideoSenderTest, public ::testing::WithParamInterface<Burst> {};

TEST_P(DroppedBurst, IsFollowedByOneEncodeOfItsNewestFrameOnceThePipelineIsFree)
{
    const Burst& c = GetParam();
    link->holdSends(true);
    for (int frame : c.busyFrames) {
        ASSERT_TRUE(offer(frame));
        if (c.sendsOutstanding) {
            output();
        }
    }
    for (int frame : {10, 11, 12}) {
        EXPECT_FALSE(offer(frame)) << "frame " << frame;
    }
    run();
    EXPECT_EQ(encodedFrames(), c.busyFrames) << "nothing more while the pipeline is busy";

    if (c.sendsOutstanding) {
        link->completeSends();
    } else {
        output();
    }
    run();
    auto expected = c.busyFrames;
    expected.push_back(12);
    EXPECT_EQ(encodedFrames(), expected);

    output(); // the catch-up's own output, and its send
    link->completeSends();
    run();
    EXPECT_EQ(encodedFrames(), expected) << "one catch-up per burst";
    EXPECT_EQ(video->totalDrops(), c.drops);
    EXPECT_EQ(video->takeWindowDrops(), c.drops);
}

INSTANTIATE_TEST_SUITE_P(VideoSender, DroppedBurst,
                         ::testing::Values(Burst{"EncoderBusy", false, {1}, Drops{3, 0}},
                                           Burst{"SendsOutstanding", true, {1, 2, 3}, Drops{0, 3}}),
                         CaseName());

TEST_F(VideoSenderTest, AFrameThatReachesTheEncoderFirstSettlesTheOwedOne)
{
    ASSERT_TRUE(offer(1));
    ASSERT_FALSE(offer(2));
    output();              // frame 1 is done: the catch-up of frame 2 is on its way to the queue
    ASSERT_TRUE(offer(3)); // a newer frame gets there first
    run();
    output();
    run();
    EXPECT_EQ(encodedFrames(), (std::vector<int>{1, 3})) << "the newest wins; nothing older follows";
}

TEST_F(VideoSenderTest, AConnectionThatBecomesReadyGetsTheKeptFrameAtOnceAsAKeyframe)
{
    video->close();
    EXPECT_FALSE(offer(1));
    EXPECT_FALSE(offer(2));
    EXPECT_TRUE(media->encoded.empty()) << "nothing is encoded without a connection";

    auto first = readyConnection();
    video->open(first);
    EXPECT_EQ(encodedFrames(), (std::vector<int>{2}));
    EXPECT_TRUE(media->encoded.back().forceKeyframe);
    output();
    run();
    EXPECT_EQ(first->sentFrames().size(), 1u);

    // The screen stays still: nothing new is captured, and the next connection gets the same
    // picture as soon as it is ready.
    video->close();
    auto second = readyConnection();
    video->open(second);
    EXPECT_EQ(encodedFrames(), (std::vector<int>{2, 2}));
    EXPECT_TRUE(media->encoded.back().forceKeyframe);
    output();
    run();
    EXPECT_EQ(second->sentFrames().size(), 1u);
    EXPECT_EQ(video->totalDrops(), (Drops{0, 0})) << "a frame without a connection is no drop";
    EXPECT_EQ(log.count("connection ready — sending the last captured frame as a keyframe"), 2);
}

TEST_F(VideoSenderTest, AKeyframeRequestOnAStillScreenGetsTheKeptFrameOnceTheEncoderHasRoom)
{
    ASSERT_TRUE(offer(1));
    video->requestKeyframe();
    EXPECT_EQ(encodedFrames(), (std::vector<int>{1})) << "the encoder is busy with frame 1";
    output();
    run();
    ASSERT_EQ(encodedFrames(), (std::vector<int>{1, 1}));
    EXPECT_TRUE(media->encoded.back().forceKeyframe);
    output();
    run();

    video->requestKeyframe(); // the encoder is free: the answer goes at once
    ASSERT_EQ(encodedFrames(), (std::vector<int>{1, 1, 1}));
    EXPECT_TRUE(media->encoded.back().forceKeyframe);
    output();
    run();
    EXPECT_EQ(encodedFrames().size(), 3u) << "one answer per request";
    EXPECT_EQ(video->totalDrops(), (Drops{0, 0}));
}

} // namespace
} // namespace tarn::testing
