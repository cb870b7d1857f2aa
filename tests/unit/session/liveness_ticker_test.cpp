// The liveness ticker alone, on virtual time, with the session's answers set by the test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "session/liveness_ticker.h"
#include "unit/session/sender_fixture.h"

namespace tarn::testing {
namespace {

using namespace std::chrono_literals;
using testing::PrintTo;
using ::testing::ElementsAre;

class RecordingLivenessOwner final : public LivenessOwner {
public:
    // Keeps a reference to the clock, so the fixture has to declare time before the owner.
    explicit RecordingLivenessOwner(VirtualTime& time) : time(time) {}

    bool isStopped() const override { return false; }
    bool isConnected() const override { return connected; }
    std::optional<WallTime> outageSince() const override { return outage; }
    bool wantsKeyframe() const override { return keyframeWanted; }
    void sendPing(std::int64_t captureFps) override { pings.push_back(captureFps); }
    // Stays disconnected until the test sets connected again, as there is no real redial here.
    void receiverSilent() override { connected = false; } // the session redials
    void replayFrame(std::shared_ptr<const PixelBuffer> frame) override
    {
        // The cast relies on capture() being the one place that hands out frames, all of them
        // TestFrame.
        replays.push_back(static_cast<const TestFrame&>(*frame).number);
        keyframeWanted = false; // the replayed frame is the keyframe
    }
    void receiverGone(std::string_view) override { goneAt.push_back(time.elapsed()); }

    bool connected = true;
    std::optional<WallTime> outage;
    bool keyframeWanted = false;
    std::vector<std::int64_t> pings;
    std::vector<int> replays;
    std::vector<std::chrono::nanoseconds> goneAt;

private:
    VirtualTime& time;
};

class LivenessTickerTest : public ::testing::Test {
protected:
    // Starts the ticker at virtual time zero, so its ticks fall on 2 s, 4 s, 6 s and so on. The
    // expected times below count on that.
    LivenessTickerTest() { onQueue([](LivenessTicker& t) { t.start(); }); }

    void onQueue(std::function<void(LivenessTicker&)> work)
    {
        queue->async([ticker = ticker, work = std::move(work)] { work(*ticker); });
        time.runUntilIdle();
    }
    void capture(int number)
    {
        onQueue([number](LivenessTicker& t) { t.frameCaptured(std::make_shared<TestFrame>(number)); });
    }
    // Takes a time since the start, not a step, and so must not lie before the current time.
    void advanceTo(std::chrono::nanoseconds at) { time.advance(at - time.elapsed()); }

    VirtualTime time;
    LogCapture log{time};
    std::shared_ptr<Queue> queue = time.makeQueue("sender.video");
    std::shared_ptr<RecordingLivenessOwner> owner = std::make_shared<RecordingLivenessOwner>(time);
    std::shared_ptr<LivenessTicker> ticker = std::make_shared<LivenessTicker>(queue, time.clock(), owner);
};

TEST_F(LivenessTickerTest, FirstPingAfterAnOutageAveragesTheCaptureRateOverTheWholeGap)
{
    for (int frame = 0; frame < 4; ++frame) {
        advanceTo(400ms * (frame + 1));
        capture(frame);
    }
    advanceTo(2s);
    owner->connected = false;
    // The last of these frames comes at 8 s, and the link is restored only after that second's
    // tick has passed. The next ping is therefore at 10 s.
    for (int frame = 0; frame < 24; ++frame) { // 24 frames while no ping goes out
        advanceTo(2s + 250ms * (frame + 1));
        capture(frame);
    }
    owner->connected = true;
    // A sign of life from the receiver, so that the coming tick has no long silence to act on.
    onQueue([](LivenessTicker& t) { t.heard(); });
    advanceTo(10s);
    // 4 / 2 = 2 and 24 / 8 = 3. Dividing the 24 frames by one tick of 2 s would report 12 frames a
    // second, far above the real rate.
    EXPECT_THAT(owner->pings, ElementsAre(2, 3)) << "4 frames in 2 s, then 24 in the 8 s since that ping";
}

struct Outage {
    const char* name;
    // Offset from the start of the test; nullopt means there is no outage to measure.
    std::optional<std::chrono::milliseconds> since;
    std::optional<std::chrono::seconds> endsAt; // the tick that first reports the receiver gone
};

class OutageGrace : public LivenessTickerTest, public ::testing::WithParamInterface<Outage> {};

// The limit has to be exceeded, not just reached, and is looked at only on ticks. An outage from 0
// ms is exactly 10 s old at the 10 s tick and ends at 12 s; one from 1999 ms is 10.001 s old at 12
// s and ends there; one from 2000 ms has to wait until 14 s.
TEST_P(OutageGrace, EndsAtTheFirstTickPastTenSeconds)
{
    owner->connected = false;
    if (GetParam().since) {
        owner->outage = time.clock().now() + *GetParam().since;
    }
    advanceTo(20s);
    if (GetParam().endsAt) {
        ASSERT_FALSE(owner->goneAt.empty());
        // Only the first report is pinned, because the clock runs on to 20 s and more ticks
        // follow.
        EXPECT_EQ(owner->goneAt.front(), *GetParam().endsAt);
    } else {
        EXPECT_TRUE(owner->goneAt.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Liveness, OutageGrace,
                         ::testing::Values(Outage{"FromTheStart", 0ms, 12s},
                                           Outage{"JustOverTenSecondsAtATick", 1999ms, 12s},
                                           Outage{"ExactlyTenSecondsAtATick", 2000ms, 14s},
                                           Outage{"NeverConnected", std::nullopt, std::nullopt}),
                         CaseName());

TEST_F(LivenessTickerTest, StaticScreenReplaysTheNewestFrameOncePerKeyframeWanted)
{
    owner->keyframeWanted = true;
    owner->outage.reset();
    advanceTo(200ms);
    capture(1);
    advanceTo(500ms);
    capture(2);
    // Hearing from the receiver every second keeps silence out of the picture. At the 2 s tick the
    // newest frame is 1.5 s old, so it is replayed; that clears keyframeWanted, and the 4 s tick
    // has nothing to do.
    for (auto second = 1s; second <= 5s; second += 1s) {
        advanceTo(second);
        onQueue([](LivenessTicker& t) { t.heard(); });
    }
    EXPECT_THAT(owner->replays, ElementsAre(2)) << "replayed at 2 s, not again at 4 s";

    owner->keyframeWanted = true;
    // Frame 3 is 0.5 s old at the 6 s tick, too fresh to call the screen static, and 2.5 s old at
    // the 8 s tick. The keyframe stays wanted in between, so the replay is only put off.
    advanceTo(5500ms);
    capture(3);
    advanceTo(6s);
    onQueue([](LivenessTicker& t) { t.heard(); });
    EXPECT_THAT(owner->replays, ElementsAre(2)) << "at 6 s the screen has been static for half a second only";
    advanceTo(7s);
    onQueue([](LivenessTicker& t) { t.heard(); });
    advanceTo(8s);
    EXPECT_THAT(owner->replays, ElementsAre(2, 3));
    EXPECT_EQ(log.count("static screen after reconnect — replaying last frame as keyframe"), 2);
}

} // namespace
} // namespace tarn::testing
