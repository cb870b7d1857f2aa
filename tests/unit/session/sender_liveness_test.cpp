/*
 * Drives a sender through fake connections on virtual time and checks what the receiver gets while
 * the link is idle, busy, silent or lost. A frame enters through capture(), goes to the fake
 * encoder where a test has one, and leaves when encoded() hands back an access unit, which becomes
 * a send on the current connection; receive() plays the other side. The expected times rest on a
 * tick every 2s counted from start(), a redial 1s after a connection fails, and a grace of 10s
 * before the session ends.
 */
#include <atomic>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "protocol/framing.h"
#include "protocol/video_message.h"
#include "unit/session/sender_fixture.h"

namespace tarn::testing {
namespace {

using namespace std::chrono_literals;
using testing::PrintTo;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// logCount() looks for these texts, so new wording in the sender has to be repeated here: an
// expectation of 0 also holds for a text that is no longer logged.
constexpr std::string_view silenceLine = "watchdog: nothing from the phone for >5s — reconnecting";
constexpr std::string_view replayLine = "static screen after reconnect — replaying last frame as keyframe";

std::string ping(std::string_view figures)
{
    // Doubled braces are fmt's escape for literal ones: the figures "drops":0 give
    // {"type":"ping","drops":0}. Callers compare the whole string, so the order of the figures
    // counts.
    return fmt::format(R"({{"type":"ping",{}}})", figures);
}

// One access unit of a single NAL unit, sized so that its framed video message is `framedSize`
// bytes when built at `sendMillis`.
struct SizedUnit {
    Bytes data;
    EncodedAccessUnit unit;

    SizedUnit(std::size_t framedSize, std::int64_t captureMillis, std::int64_t sendMillis)
    {
        // The video header carries both times as text, so its length varies with their digits; the
        // size holds only if the sender stamps the same sendMillis. The start code is counted
        // because it takes the place of the four length bytes in the message.
        const std::size_t overhead = frameHeaderSize + videoHeader(captureMillis, sendMillis).size() + startCode.size();
        // framedSize must be larger than the overhead, since the unsigned subtraction would
        // otherwise wrap to a huge size.
        const std::size_t nal = framedSize - overhead;
        data.resize(4 + nal, std::byte{0x41});
        // Overwrites the first four filler bytes with the length of the NAL unit, which does not
        // include those four.
        writeBigEndian32(static_cast<std::uint32_t>(nal), data.data());
        unit = EncodedAccessUnit{data, false, {}, {}};
    }
};

class Liveness : public SenderFixture {
protected:
    // The receiver pings (without a time, so nothing is answered) every second up to `until`.
    void keepAliveUntil(std::chrono::nanoseconds until)
    {
        // Time passes first, then the ping: from 7s to 30s that makes 23 pings, the last at 30s
        // itself. A remainder under a second is covered after the loop, without a ping.
        while (time.elapsed() + 1s <= until) {
            advance(1s);
            receive(R"({"type":"ping"})");
        }
        advanceTo(until);
    }

    void capture(int number)
    {
        sessionQueue->async([this, number] { sender->frameCaptured(std::make_shared<TestFrame>(number), 0ns); });
        run();
    }

    void encoded(std::size_t framedSize = 1000)
    {
        // Virtual time does not move between this reading and the call below, so the sender stamps
        // the same millisecond and the framed size comes out exact.
        const std::int64_t now = unixMillis(time.clock().now());
        SizedUnit unit(framedSize, 1000, now);
        // Called directly and not through sessionQueue, because encoder output may arrive on
        // another thread, as in the race test below.
        sender->frameEncoded(EncodeStatus::ok, &unit.unit, 1000);
        run();
    }

    std::vector<std::string> pings()
    {
        std::vector<std::string> out;
        for (auto& message : sent()) {
            // Video messages begin with their "cap" field and are passed over. After a reconnect
            // only the new connection's pings are found, which the test of the dropped
            // connection's sends relies on.
            if (message.starts_with(R"({"type":"ping")")) {
                out.push_back(message);
            }
        }
        return out;
    }
};

// --- the ping tick ---

TEST_F(Liveness, PingsEveryTwoSecondsWhileConnectedAndNotBefore)
{
    make();
    start();
    advance(3s);
    EXPECT_THAT(sent(), IsEmpty());
    ready();
    // The tick at 2s found no connection and sent nothing. The next is at 4s, only a second after
    // ready(), because becoming ready does not restart the two-second rhythm.
    advanceTo(4s);
    const auto idle = ping(R"("drops":0,"encDrops":0,"netDrops":0,"pending":0,"inp50":0.0,"inp95":0.0,"capFps":0)");
    EXPECT_THAT(sent(), ElementsAre(idle));
    advanceTo(6s);
    EXPECT_THAT(sent(), ElementsAre(idle, idle));
}

TEST_F(Liveness, PingCarriesTouchLatencyPercentiles)
{
    connect();
    advance(250ms);
    for (double age : {5.0, 50.0, 7.0, 9.0, 2000.0 /* stale: dropped */}) {
        receive(fmt::format(R"({{"type":"touch","phase":"moved","x":0.5,"y":0.5,"t":{}}})", nowMillis() - age));
    }
    advanceTo(2s);
    // The ages that count are 5, 7, 9 and 50. The median is the upper of the two middle values, 9,
    // not their mean of 8. The 95th percentile is the largest, 50; it would be 2000 if the stale
    // touch were counted.
    EXPECT_THAT(pings(), ElementsAre(HasSubstr(R"("inp50":9.0,"inp95":50.0,)")));
}

TEST_F(Liveness, PingCarriesTheCaptureRateOfItsWindow)
{
    connect();
    for (int i = 0; i < 10; ++i) {
        advance(150ms);
        capture(i);
    }
    advanceTo(2s);
    // These come after the tick at 2s and belong to the next window. The first window has 10
    // frames in 2s, so 5; this one has 3 in 2s, and 1.5 is cut to 1, not rounded up.
    for (int i = 0; i < 3; ++i) {
        capture(i);
    }
    advanceTo(4s);
    EXPECT_THAT(pings(), ElementsAre(HasSubstr(R"("capFps":5})"), HasSubstr(R"("capFps":1})")));
}

TEST_F(Liveness, PingCountsDropsWhereThePipelineWasBusy)
{
    withMedia = true;
    media->encoder = true;
    connect();
    // Held sends stay outstanding until completed. As encoded() empties the encoder after each
    // frame, only the network stage fills up, which is why encDrops stays 0 and drops equals
    // netDrops.
    connection().holdSends(true);
    for (int i = 0; i < 3; ++i) {
        capture(i);
        encoded(); // the encoder's output becomes a send that stays outstanding
    }
    capture(3); // three sends outstanding: each of these is dropped for the network
    capture(4);
    capture(5);
    advanceTo(2s);
    EXPECT_THAT(pings(), ElementsAre(HasSubstr(R"("drops":3,"encDrops":0,"netDrops":3,"pending":3,)")));
}

// --- the watchdog ---

TEST_F(Liveness, SilentReceiverIsRedialledAfterFiveSecondsWithoutEndingTheSession)
{
    connect();
    // Silence is over 5s by now, yet nothing happens: it is only judged at a tick. At 4s it had
    // lasted 4s, so the tick at 6s is the first to find it too long.
    advanceTo(5999ms);
    EXPECT_EQ(logCount(silenceLine), 0);
    advanceTo(6s);
    EXPECT_EQ(logCount(silenceLine), 1);
    EXPECT_THAT(statuses, ElementsAre("Pad is silent — keeping the display (app in background or brief stall)",
                                      "Connection lost — retrying for 10s…"));
    EXPECT_TRUE(connections->at(0).cancelled());
    advanceTo(7s);
    ASSERT_EQ(connections->count(), 2u);
    ready();
    // The new connection needs pings of its own, or the watchdog would call it silent too and the
    // count of 1 would not hold.
    keepAliveUntil(30s);
    EXPECT_EQ(logCount(silenceLine), 1);
    EXPECT_EQ(disconnects, 0);
}

TEST_F(Liveness, ReceiverThatPingsIsNeverCalledSilent)
{
    connect();
    keepAliveUntil(30s);
    EXPECT_EQ(logCount(silenceLine), 0);
    EXPECT_EQ(connections->count(), 1u);
}

TEST_F(Liveness, OutageWithAUsbDialThatNeverReturnsEndsAtTheNextTickAfterTheGrace)
{
    make(usbTransport());
    start();
    auto tunnel = std::make_shared<FakeConnection>(*sessionQueue, UnixPath{"/var/run/usbmuxd"}, std::nullopt);
    tunnel->establish();
    // Completes the first dial with an established tunnel. The second dial is never completed, so
    // no connection event can end the outage and only the tick is left to do it.
    usbmux->succeed(0, tunnel);
    run();
    advanceTo(1s);
    tunnel->become(ConnectionState::failed, resetError());
    run();
    EXPECT_EQ(logCount("usb connection failed: Connection reset by peer"), 1);
    advanceTo(2s);
    ASSERT_EQ(usbmux->calls.size(), 2u) << "redialled; this dial never returns";
    advanceTo(11s);
    EXPECT_EQ(disconnects, 0);
    // The link failed at 1s, so at 11s the outage is exactly 10s old, which is not yet more than
    // 10s. The next tick, at 12s, finds 11s and ends the session, once.
    advanceTo(12s);
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(logCount("device gone for >10s — ending session"), 1);
    advanceTo(30s);
    EXPECT_EQ(disconnects, 1);
}

struct Replay {
    const char* name;
    // The times are compared for equality with a clock that moves in steps of 100ms up to 12s, so
    // each must be a multiple of 100ms in that range or its event never happens. An empty optional
    // leaves the event out.
    std::optional<std::chrono::milliseconds> captureAt;
    std::chrono::milliseconds readyAt;
    std::optional<std::chrono::milliseconds> keyframeRequestAt;
    std::vector<std::pair<std::chrono::milliseconds, bool>> encodes; // when, and whether forced to a keyframe
    int watchdogReplays = 0;
};

class StaticScreen : public Liveness, public ::testing::WithParamInterface<Replay> {};

TEST_P(StaticScreen, ReplaysTheLastFrameAsAKeyframeOnce)
{
    const Replay& c = GetParam();
    withMedia = true;
    media->encoder = true;
    make();
    start();
    std::vector<std::pair<std::chrono::milliseconds, bool>> seen;
    const auto note = [&] {
        // Loops because run() may start another encode once the encoder is free. Returning the
        // frame as invalidated frees the encoder without producing a send, so the network stage
        // stays out of these cases.
        while (seen.size() < media->encoded.size()) {
            seen.emplace_back(std::chrono::duration_cast<std::chrono::milliseconds>(time.elapsed()),
                              media->encoded[seen.size()].forceKeyframe);
            sender->frameEncoded(EncodeStatus::invalidated, nullptr, 0); // the encoder gives each frame back
            run();
        }
    };
    for (auto at = 0ms; at <= 12s; at += 100ms) {
        advanceTo(at);
        if (c.captureAt && at == *c.captureAt) {
            capture(1);
        }
        if (at == c.readyAt) {
            ready();
        }
        if (c.keyframeRequestAt && at == *c.keyframeRequestAt) {
            receive(R"({"type":"kf"})");
        }
        // Pings once a second keep the watchdog quiet, so no reconnect adds a keyframe of its own.
        if (at > c.readyAt && at % 1s == 0ms) {
            receive(R"({"type":"ping"})");
        }
        note();
    }
    EXPECT_EQ(seen, c.encodes);
    EXPECT_EQ(logCount(replayLine), c.watchdogReplays);
}

// The first encode on a connection is forced even if the frame was captured after ready, as at
// 600ms. The run goes on to 12s, several ticks past the last event, so a second replay would show
// up as an extra entry.
INSTANTIATE_TEST_SUITE_P(
    Liveness, StaticScreen,
    ::testing::Values(
        // The frame captured before the connection was ready goes out as soon as it is, not at a tick.
        Replay{"CapturedBeforeReady", 0ms, 500ms, std::nullopt, {{500ms, true}}},
        Replay{"CapturedJustBeforeReady", 1500ms, 1600ms, std::nullopt, {{1600ms, true}}},
        Replay{"NothingCapturedYet", std::nullopt, 500ms, std::nullopt, {}},
        // A keyframe request on a still screen is answered at once with the kept frame.
        Replay{"KeyframeRequestWhileStatic", 600ms, 500ms, 2500ms, {{600ms, true}, {2500ms, true}}},
        Replay{"KeyframeRequestRightAfterAFrame", 1500ms, 500ms, 1800ms, {{1500ms, true}, {1800ms, true}}},
        Replay{"KeyframeRequestBeforeAnythingWasCaptured", std::nullopt, 500ms, 1800ms, {}}),
    CaseName());

TEST_F(Liveness, AReconnectedReceiverGetsTheStillScreenAtOnceAsAKeyframe)
{
    withMedia = true;
    media->encoder = true;
    make();
    start();
    capture(1);
    advanceTo(300ms);
    ready();
    ASSERT_EQ(media->encoded.size(), 1u);
    EXPECT_TRUE(media->encoded[0].forceKeyframe);
    // Takes the frame out of the encoder; otherwise it would still be busy there when the
    // connection fails.
    encoded();
    EXPECT_EQ(connection().sentFrames().size(), 1u);

    connection().become(ConnectionState::failed, resetError());
    run();
    // The failure was at 300ms, so the redial falls at 1300ms.
    advanceTo(1300ms);
    ASSERT_EQ(connections->count(), 2u);
    EXPECT_EQ(media->encoded.size(), 1u) << "nothing while the receiver is away";
    ready();
    ASSERT_EQ(media->encoded.size(), 2u);
    EXPECT_EQ(static_cast<const TestFrame&>(*media->encoded[1].frame).number, 1);
    EXPECT_TRUE(media->encoded[1].forceKeyframe);
    encoded();
    EXPECT_EQ(connection().sentFrames().size(), 1u);
    EXPECT_EQ(logCount(replayLine), 0) << "the watchdog had nothing to make up for";
}

// --- video sends and the statistics window ---

TEST_F(Liveness, EncodedFrameGoesOutAsOneFramedVideoMessage)
{
    connect();
    encoded(5000);
    const auto frames = connection().sentFrames();
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].size(), 5000u);
    // The length prefix counts what follows it: 5000 bytes less its own 4.
    EXPECT_EQ(readBigEndian32(frames[0].data()), 4996u) << "framed once, not twice";
    EXPECT_THAT(sent()[0], ::testing::StartsWith(fmt::format(R"({{"cap":1000,"snd":{}}})", unixMillis(time.clock().now()))));
}

TEST_F(Liveness, StatsReportTheRateOfEachWindowOfAtLeastOneSecond)
{
    connect();
    advanceTo(500ms);
    encoded(62'500);
    EXPECT_THAT(stats, IsEmpty());
    advanceTo(1s);
    encoded(62'500);
    // 125,000 bytes in 1s are 1,000,000 bits, hence 1.0 megabit per second. The first number
    // counts frames since the connection began and does not restart with the window.
    EXPECT_THAT(stats, ElementsAre(std::pair<std::int64_t, double>{2, 1.0}));
    advanceTo(1500ms);
    encoded(62'500);
    advanceTo(2500ms);
    encoded(62'500);
    ASSERT_EQ(stats.size(), 2u);
    EXPECT_EQ(stats[1].first, 4);
    // The window opened at 1s. At 1.5s it was too short to report, and it closes with the next
    // send at 2.5s, not by a timer at 2s, so the bytes are divided by 1.5s.
    EXPECT_DOUBLE_EQ(stats[1].second, 125'000 * 8 / 1.5 / 1'000'000);
    EXPECT_TRUE(callbacksOnMainQueue);
}

TEST_F(Liveness, FailedVideoSendIsLoggedAndNotCounted)
{
    connect();
    connection().holdSends(true);
    // A full second has passed, so a send that succeeded would report statistics here; their
    // absence shows that the failed one was left out.
    advanceTo(1s);
    encoded(62'500);
    connection().completeSends(resetError());
    run();
    EXPECT_EQ(logCount("send error: Connection reset by peer"), 1);
    EXPECT_THAT(stats, IsEmpty());
}

TEST_F(Liveness, SendsOfADroppedConnectionDoNotEatIntoTheNextOnesCount)
{
    connect();
    connection().holdSends(true);
    encoded();
    encoded();
    advanceTo(2s);
    EXPECT_THAT(pings(), ElementsAre(HasSubstr(R"("pending":2,)")));

    // Kept by reference because connection() gives the new connection after the redial, and the
    // old one must complete its sends later.
    FakeConnection& dropped = connection();
    dropped.become(ConnectionState::failed, resetError());
    run();
    advanceTo(3s);
    ready();
    connection().holdSends(true);
    encoded();
    // The two old sends finish while one new send is outstanding. Counted against the new
    // connection, they would take two from a count of one.
    dropped.completeSends(ConnectionError{ConnectionError::Domain::other, 0, "the connection was closed"});
    run();
    receive(R"({"type":"ping"})");
    advanceTo(4s);
    EXPECT_THAT(pings(), ElementsAre(HasSubstr(R"("pending":1,)")));
}

TEST_F(Liveness, EncoderThreadSendsRaceReconnectsSafely)
{
    connect();
    std::atomic<bool> done{false};
    std::thread encoder([&] {
        const std::int64_t sendMillis = unixMillis(time.clock().now());
        SizedUnit unit(600, 1, sendMillis);
        for (int i = 0; i < 400; ++i) {
            sender->frameEncoded(EncodeStatus::ok, &unit.unit, 1);
        }
        done = true;
    });
    // How often this loop runs depends on thread scheduling. Each round fails the connection,
    // waits the second until the redial and makes the new one ready, while the other thread keeps
    // delivering output.
    while (!done) {
        connection().become(ConnectionState::failed, resetError());
        run();
        advance(1s);
        ready();
    }
    // Joining before run() means no output can arrive after the queue is drained, so the final
    // pending count must be 0.
    encoder.join();
    run();
    receive(R"({"type":"ping"})");
    advance(2s);
    const auto all = pings();
    ASSERT_FALSE(all.empty());
    EXPECT_THAT(all.back(), HasSubstr(R"("pending":0,)"));
}

TEST_F(Liveness, EncoderFailuresAreLoggedAtMostOncePerSecond)
{
    withMedia = true;
    media->encoder = true;
    media->encodeStatus = EncodeStatus::badFrame;
    connect();
    for (int i = 0; i < 10; ++i) {
        capture(i);
        advance(90ms);
    }
    EXPECT_THAT(logLines(), ElementsAre("VTCompressionSessionEncodeFrame failed: -12902 (1 since last report)"));
    // The failures at 90ms to 810ms are held back and reported together as 9. No frame arrives at
    // 1s, so the report comes by time and does not wait for another failure.
    advanceTo(1s);
    EXPECT_THAT(logLines(), ElementsAre("VTCompressionSessionEncodeFrame failed: -12902 (1 since last report)",
                                        "VTCompressionSessionEncodeFrame failed: -12902 (9 since last report)"));
    EXPECT_EQ(media->encoded.size(), 10u) << "a failed frame does not count as in flight";
}

} // namespace
} // namespace tarn::testing
