// The video sender alone, on virtual time: frames in flight, drops, and sends.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "session/video_sender.h"
#include "unit/session/sender_fixture.h"
#include "unit/session/session_test_support.h"

namespace tarn::testing {
namespace {

using namespace std::chrono_literals;
using Stage = VideoSender::DropStage;
using Drops = VideoSender::Drops;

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
    // What the session does with a captured frame.
    bool offer(int number)
    {
        if (video->shouldDrop(Stage::pendingEncode) || video->shouldDrop(Stage::pendingSends)) {
            return false;
        }
        video->encodeFrame(std::make_shared<TestFrame>(number), 0ns);
        return true;
    }
    void output(std::int32_t status = EncodeStatus::ok) { video->frameEncoded(status, &unit, 1000); }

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
    run();
    ASSERT_TRUE(offer(6)); // its output does not come back: the encoder stays busy
    EXPECT_FALSE(offer(7));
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
    auto next = std::make_shared<FakeConnection>(*queue, HostPort{"127.0.0.1", 9000}, std::nullopt);
    next->become(ConnectionState::ready);
    video->open(next);
    EXPECT_EQ(video->pendingSendCount(), 0);
    EXPECT_TRUE(offer(5)) << "the old frame in the encoder does not hold the new connection back";
    EXPECT_TRUE(media->encoded.back().forceKeyframe) << "a new connection starts with a keyframe";
    output(EncodeStatus::invalidated); // frame 3 comes back from the encoder, with no picture
    run();
    EXPECT_TRUE(next->sentFrames().empty());
    EXPECT_EQ(link->sentFrames().size(), 2u);
}

} // namespace
} // namespace tarn::testing
