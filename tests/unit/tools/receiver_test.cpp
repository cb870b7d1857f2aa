/*
 * Drives a Receiver through fake listeners and connections on virtual time, so that seconds of
 * pings, scripts and statistics run at once and at exact instants. The fixture posts calls to the
 * receiver on its queue and then runs the queue until idle. A test makes a connection ready, lets
 * framed bytes arrive, advances the clock, and reads the outcome from the connection's sent
 * messages, the log lines, the tally or the JSON summary. Time does not go back between the passes
 * of a looped test, so those tests measure from the moment they start or connect.
 */
#include "tarn-receiver/receiver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "runtime/virtual_time.h"
#include "protocol/framing.h"
#include "protocol/video_message.h"
#include "tarn-receiver/video_sink.h"
#include "fakes/fake_listener.h"

namespace tarn::receiver {
namespace {

using namespace std::chrono_literals;
using testing::FakeConnection;
using testing::FakeListener;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Plain integers do not convert to std::byte implicitly, so each one is cast here to keep the byte
// lists in the tests short.
Bytes bytesOf(std::initializer_list<int> values)
{
    Bytes out;
    for (int value : values) {
        out.push_back(static_cast<std::byte>(value));
    }
    return out;
}

Bytes framed(std::string_view text) { return frame(text); }

// Copies the text into a string of its own, so the result does not depend on how long the bytes
// live.
std::string textOf(const Bytes& bytes) { return std::string(asText(bytes)); }

// A video message as the sender frames it: on a keyframe SPS, PPS, then an IDR slice.
Bytes videoMessage(bool keyframe, std::int64_t cap, std::size_t sliceBytes = 8)
{
    // The low five bits of this first byte are the H.264 unit type: 0x65 gives 5, an IDR slice,
    // and 0x41 gives 1, a slice of another picture.
    Bytes slice = bytesOf({keyframe ? 0x65 : 0x41});
    // The size includes the type byte. With sliceBytes at 0 that byte goes too and only the length
    // field is left, which the rate test uses to measure the overhead of a message.
    slice.resize(sliceBytes, std::byte{0x88});
    // The slice is preceded by its size as four big-endian bytes, not by a start code.
    Bytes accessUnit(4);
    writeBigEndian32(static_cast<std::uint32_t>(slice.size()), accessUnit.data());
    accessUnit.insert(accessUnit.end(), slice.begin(), slice.end());
    // The parameter sets are passed for other pictures too. The counting test expects withSps to
    // be 1 for one keyframe and one delta, so they must travel only with the keyframe.
    const Bytes sps = bytesOf({0x67, 0x64, 0x00, 0x1f});
    const Bytes pps = bytesOf({0x68, 0xee, 0x3c, 0x80});
    return buildVideoMessage(EncodedAccessUnit{accessUnit, keyframe, sps, pps}, cap, cap + 2);
}

// A P picture's video message with both times given.
Bytes videoMessageAt(std::int64_t cap, std::int64_t snd)
{
    // The first four bytes are the length, 2, of the slice that follows. The time of sending is a
    // parameter here because the latency test needs a different gap for each message.
    const Bytes accessUnit = bytesOf({0, 0, 0, 2, 0x41, 0x88});
    return buildVideoMessage(EncodedAccessUnit{accessUnit, false, {}, {}}, cap, snd);
}

constexpr std::int64_t startMillis = 1'750'000'000'000; // the harness's wall time at uptime 0

// A video sink that counts its calls and reports the counts it is told to.
struct FakeSink final : VideoSink {
    int streams = 0;
    std::vector<std::int64_t> caps;
    // An empty value stands for a receiver without a decoder, which leaves the decoder fields out
    // of the log and the summary.
    std::optional<DecodeCounts> counts;
    // A picture comes out of each access unit with an IDR, and of each after it in the stream.
    bool picturesFromKeyframes = false;
    bool sawKeyframe = false;
    void streamStarted() override
    {
        ++streams;
        // A decoder cannot carry on from the previous connection's pictures, so a new stream
        // produces nothing until its own IDR.
        sawKeyframe = false;
    }
    void accessUnit(const VideoHeader& header, const AnnexBSummary& units, std::span<const std::byte>) override
    {
        caps.push_back(header.cap);
        // Once an IDR has been seen the flag stays set for the stream, so the pictures after it
        // count as well. The receiver notices a picture by the rise of the decoded count, which is
        // why counts must hold a value for this to work.
        sawKeyframe = sawKeyframe || units.idr;
        if (picturesFromKeyframes && counts && sawKeyframe) {
            ++counts->decoded;
        }
    }
    std::optional<DecodeCounts> decodeCounts() const override { return counts; }
};

// Holds one receiver at a time together with its virtual clock, queue and log. Calls that act on
// the receiver go through the queue, followed by runUntilIdle, so their effects are complete when
// a helper returns. A test may call start again after stop to run several cases in one body, but
// it has to clear lines and finishedCalls itself where they matter.
class ReceiverTest : public ::testing::Test {
protected:
    // The sink is passed as a bare pointer and stays with the caller, so it must be alive for as
    // long as the receiver delivers to it.
    void start(ReceiverSettings settings, VideoSink* sink = nullptr)
    {
        auto owned = std::make_unique<FakeListener>(*queue);
        // The pointer is taken before ownership moves into the receiver, since the test still
        // needs the listener to make connections.
        listener = owned.get();
        receiver = std::make_unique<Receiver>(*queue, time.clock(), std::move(owned), std::move(settings),
                                              [this](std::string_view line) { lines.emplace_back(line); }, sink);
        // Set before start is queued, so that a finish cannot go uncounted. Counting the calls,
        // instead of keeping a flag, also shows a second call.
        receiver->onFinished = [this] { ++finishedCalls; };
        queue->async([this] { receiver->start(); });
        time.runUntilIdle();
    }

    std::shared_ptr<FakeConnection> connectReady()
    {
        // The queue runs between the two steps so that the receiver has taken the connection
        // before it becomes ready. A test that needs a failed handshake does these steps itself
        // and leaves out becomeReady.
        auto connection = listener->connect();
        time.runUntilIdle();
        connection->becomeReady();
        time.runUntilIdle();
        return connection;
    }

    static ReceiverSettings script(std::initializer_list<const char*> steps)
    {
        ReceiverSettings settings;
        std::vector<std::string> texts(steps.begin(), steps.end());
        // value() throws if a step does not parse, so a typing error in a test's script ends that
        // test instead of running an empty script.
        settings.script = parseSteps(texts).value();
        return settings;
    }

    // The sent messages that are not pings, as text (raw sends as their bytes).
    static std::vector<std::string> nonPings(const FakeConnection& connection)
    {
        std::vector<std::string> texts;
        for (const Bytes& bytes : connection.sent) {
            // Skips the four-byte length in front of the payload. The min matters for shorter raw
            // sends, because substr throws when its start lies beyond the end.
            const std::string text = textOf(bytes).substr(std::min<std::size_t>(4, bytes.size()));
            if (!text.starts_with(R"({"type":"ping")")) {
                // A message of four bytes or fewer has no payload to show, so it is returned
                // whole; raw-header 0 comes back as four zero bytes.
                texts.push_back(bytes.size() > 4 ? text : textOf(bytes));
            }
        }
        return texts;
    }

    static int pings(const FakeConnection& connection)
    {
        int count = 0;
        for (const Bytes& bytes : connection.sent) {
            // Position 4 is right after the length field, so a ping quoted inside another message
            // is not counted.
            count += textOf(bytes).find(R"({"type":"ping")") == 4 ? 1 : 0;
        }
        return count;
    }

    nlohmann::json finishAndReadSummary()
    {
        // finish runs on the queue like the receiver's other work, and the summary is read only
        // once that work is done. The parse throws on malformed JSON, so this also checks the
        // syntax.
        queue->async([this] { receiver->finish(); });
        time.runUntilIdle();
        return nlohmann::json::parse(receiver->summary());
    }

    // Lets the fake connections' queued handlers run before the receiver they call goes.
    void stop()
    {
        time.runUntilIdle();
        receiver.reset();
    }

    // Follows the virtual clock, so it gives the time the receiver stamps on a message sent at
    // this instant.
    std::int64_t wallMillisNow() { return startMillis + std::chrono::duration_cast<std::chrono::milliseconds>(time.elapsed()).count(); }

    // The receiver's callback writes to lines, which is declared later and so destroyed earlier
    // than the receiver. Resetting the receiver here keeps that order from mattering. A test that
    // already called stop is fine, as resetting an empty pointer does nothing.
    void TearDown() override { stop(); }

    VirtualTime time;
    // Made from time, so it has to be declared after it. The receiver refers to both and is
    // declared after them, which means it is also destroyed before them.
    std::shared_ptr<Queue> queue = time.makeQueue("receiver");
    FakeListener* listener = nullptr; // owned by the receiver until it finishes
    std::unique_ptr<Receiver> receiver;
    std::vector<std::string> lines;
    int finishedCalls = 0;
};

TEST_F(ReceiverTest, GreetsWithTheHelloThenPingsEverySecondAndAnswersNothing)
{
    ReceiverSettings settings;
    settings.hello.id = "install-1";
    settings.hello.wifiCode = "123456";
    start(std::move(settings));
    EXPECT_EQ(lines.front(), "listening: 127.0.0.1:40000");

    auto connection = connectReady();
    // The hello and the first ping go out as soon as the connection is ready. No virtual time has
    // passed, so the ping carries exactly startMillis.
    ASSERT_EQ(connection->sent.size(), 2u);
    EXPECT_EQ(connection->sent[0], framed(R"({"type":"hello","pixelsWide":1170,"pixelsHigh":2532,"scale":3.0,)"
                                          R"("device":"Tarn Test Receiver","id":"install-1","wifiCode":"123456","pv":2})"));
    EXPECT_EQ(connection->sent[1], framed(R"({"type":"ping","t":)" + std::to_string(startMillis) + "}"));
    EXPECT_THAT(lines, Contains("connected: 127.0.0.1:50000"));

    // What a sender says, pings included, gets no answer.
    connection->arrive(framed(R"({"type":"welcome","pv":2,"min":1,"features":[],"mode":"mirror"})"));
    connection->arrive(framed(R"({"type":"ping","drops":0,"encDrops":0,"netDrops":0,"pending":0,"inp50":0.0,"inp95":0.0,"capFps":0})"));
    time.advance(3s);
    // Two messages at the start and one ping for each of the three seconds make five. A reply to
    // the welcome or to the sender's ping would raise the count.
    ASSERT_EQ(connection->sent.size(), 5u);
    for (int second = 1; second <= 3; ++second) {
        EXPECT_EQ(connection->sent[1 + second], framed(R"({"type":"ping","t":)" + std::to_string(startMillis + 1000 * second) + "}"));
    }
    EXPECT_THAT(lines, Contains(R"(recv: {"type":"welcome","pv":2,"min":1,"features":[],"mode":"mirror"})"));
}

TEST_F(ReceiverTest, ScriptRunsAtItsTimesOnTheFirstConnectionUnlessRepeated)
{
    for (bool repeat : {false, true}) {
        SCOPED_TRACE(repeat ? "repeated" : "first connection only");
        // The steps are written out of order and sorted when parsed. The two at 0.5 s keep their
        // written order, raw header first.
        ReceiverSettings settings = script({"at 1.5 kf", "at 0.5 raw-header 0", "at 0.5 touch ended 1 0.25"});
        settings.repeatScript = repeat;
        settings.ping = false;
        start(std::move(settings));

        auto first = connectReady();
        // Script times count from the moment the connection is ready, and in the second pass the
        // clock has already moved on. The expected touch time is therefore based on this reading
        // and not on startMillis.
        const std::int64_t readyMillis = wallMillisNow();
        // One millisecond short of the first steps, to show that nothing is sent early.
        time.advance(499ms);
        EXPECT_EQ(nonPings(*first).size(), 1u); // the hello
        time.advance(1ms);
        EXPECT_THAT(nonPings(*first), ElementsAre(HasSubstr("hello"), textOf(bytesOf({0, 0, 0, 0})),
                                                  R"({"type":"touch","phase":"ended","x":1.0,"y":0.25,"t":)" +
                                                      std::to_string(readyMillis + 500) + "}"));
        time.advance(1s);
        EXPECT_EQ(nonPings(*first).back(), R"({"type":"kf"})");

        first->closeByPeer();
        time.runUntilIdle();
        auto second = connectReady();
        time.advance(2s);
        // A repeated script gives the hello and three steps, four messages in all. Otherwise the
        // second connection gets the hello alone.
        EXPECT_EQ(nonPings(*second).size(), repeat ? 4u : 1u);
        stop();
        lines.clear();
    }
}

TEST_F(ReceiverTest, StopPingsSilenceAndStallEachStopWhatTheyName)
{
    struct Case {
        const char* step;
        int pingsBy3s;       // the first at once, then one a second until the step at 1.5 s
        bool kfSentAt2s;
        int messagesReadOf2; // two messages arrive after the step
    };
    // Pings go out at 0 and 1 s, so two have been sent when the step runs at 1.5 s. The keyframe
    // request at 2 s tells stop-pings, which stops only the pings, from silence and stall, which
    // stop the other sends as well. Only stall also stops the reading.
    const Case cases[] = {
        {"stop-pings", 2, true, 2},
        {"silence", 2, false, 2},
        {"stall", 2, false, 1}, // the read already under way completes; no other starts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // The joined string is a temporary, but it lives until the whole statement ends, and
        // script copies the text before then.
        start(script({(std::string("at 1.5 ") + c.step).c_str(), "at 2 kf"}));
        auto connection = connectReady();
        // The two messages arrive at 1.6 s, after the step, and the checks are made at 3 s.
        time.advance(1600ms);
        connection->arrive(framed(R"({"type":"pong","t":1.0,"mt":2.0})"));
        connection->arrive(framed(R"({"type":"display-state","mode":"mirror","ready":true})"));
        time.advance(1400ms);
        EXPECT_EQ(pings(*connection), c.pingsBy3s);
        EXPECT_EQ(nonPings(*connection).back() == R"({"type":"kf"})", c.kfSentAt2s);
        EXPECT_EQ(receiver->tally().controls, c.messagesReadOf2);
        stop();
    }
}

TEST_F(ReceiverTest, CloseStepEndsTheConnectionAndTheNextSenderIsServed)
{
    start(script({"at 1 close"}));
    auto connection = connectReady();
    EXPECT_EQ(listener->acceptRequests, 1);
    time.advance(1s);
    EXPECT_THAT(lines, Contains("disconnected: closed by the script"));
    // One owner means that only this test's own pointer is left.
    EXPECT_EQ(connection.use_count(), 1); // the receiver let go of it, which closes it
    EXPECT_TRUE(listener->accepting());

    auto next = connectReady();
    EXPECT_THAT(lines, Contains("connected: 127.0.0.1:50000"));
    // Without the once setting, the end of a connection does not finish the receiver.
    EXPECT_EQ(finishedCalls, 0);
}

TEST_F(ReceiverTest, ChecksCountsAndSummarisesEverythingTheSenderSends)
{
    start(ReceiverSettings{});
    auto connection = connectReady();
    // A cap below zero must be read like any other number, so this message still counts as video
    // and as a keyframe.
    const Bytes keyframe = videoMessage(true, -5);
    const Bytes delta = videoMessage(false, 1'750'000'000'123);
    connection->arrive(framed(R"({"type":"welcome","pv":2,"min":1,"features":[],"mode":"extend"})"));
    connection->arrive(keyframe);
    connection->arrive(delta);
    // JSON does not allow a plus sign before a number, so the header cannot be parsed although the
    // framing is sound. The length 5 is given because the bytes contain zeros, at which a plain C
    // string would end.
    connection->arrive(framed(std::string(R"({"cap":1,"snd":+2})") + std::string("\0\0\0\1\x41", 5)));
    // A length of zero is a complete message without a payload. It is counted as an error, and the
    // connection carries on, since the display-state after it is still read.
    connection->arrive(bytesOf({0, 0, 0, 0}));
    connection->arrive(framed(R"({"type":"display-state","mode":"extend","ready":true})"));
    // A message cut short by the sender's end.
    const std::string pong = R"({"type":"pong","t":1.0,"mt":2.0})";
    const Bytes whole = framed(pong);
    const Bytes cut(whole.begin(), whole.end() - 3);
    connection->arrive(cut);
    time.runUntilIdle();
    connection->closeByPeer();
    time.runUntilIdle();
    EXPECT_THAT(lines, Contains(::testing::StartsWith("error: video-header: ")));
    // The count leaves out the four-byte length field: three bytes are missing from the payload,
    // so the stream ended at its size minus three.
    EXPECT_THAT(lines, Contains("error: truncated: the stream ended " + std::to_string(pong.size() - 3) +
                                " bytes into a message of " + std::to_string(pong.size())));
    EXPECT_THAT(lines, Contains("disconnected: the peer closed the connection"));

    const nlohmann::json summary = finishAndReadSummary();
    EXPECT_EQ(summary["connections"], 1);
    EXPECT_EQ(summary["video"], 2);
    // Counts the framed size of the two valid video messages. The one with the bad header adds to
    // the errors but to neither video nor bytes.
    EXPECT_EQ(summary["bytes"], keyframe.size() + delta.size());
    EXPECT_EQ(summary["keyframes"], 1);
    EXPECT_EQ(summary["withSps"], 1);
    // The welcome and the display-state. The pong that was cut short never became a message and is
    // missing from both the count and the order.
    EXPECT_EQ(summary["controls"], 2);
    EXPECT_EQ(summary["controlOrder"], nlohmann::json({"welcome", "display-state"}));
    EXPECT_EQ(summary["errors"], 3);
    EXPECT_EQ(summary["errorKinds"], nlohmann::json({{"video-header", 1}, {"empty-payload", 1}, {"truncated", 1}}));
    EXPECT_EQ(lines.back(), "summary-json: " + receiver->summary());
    EXPECT_EQ(finishedCalls, 1);
}

TEST_F(ReceiverTest, RecordsWhetherStreamsStartWithAndRequestsAreAnsweredByKeyframes)
{
    start(script({"at 1 kf", "at 1.1 kf", "at 3 close"}));
    auto first = connectReady();
    first->arrive(videoMessage(false, 1)); // a stream that does not start with a keyframe
    // The request leaves at exactly 1 s, and the next picture arrives at that same instant but is
    // not a keyframe, so the request stays open.
    time.advance(1s);                      // the first request goes out
    first->arrive(videoMessage(false, 2)); // still in flight: no answer
    time.advance(250ms);                   // a second request while the first waits
    // This keyframe arrives at 1.25 s. The wait is measured from the first open request at 1 s,
    // not from the second at 1.1 s, so there is one answer of 250 ms for two requests.
    first->arrive(videoMessage(true, 3));  // answers the first; the second folds into it
    time.advance(2s);                      // the script closes this connection
    auto second = connectReady();
    second->arrive(videoMessage(true, 4));
    time.runUntilIdle();

    const nlohmann::json summary = finishAndReadSummary();
    EXPECT_EQ(summary["videoPerConnection"], nlohmann::json({3, 1}));
    // Recorded once for each connection, in order: the first began with a delta picture, the
    // second with a keyframe.
    EXPECT_EQ(summary["firstVideoKeyframe"], nlohmann::json({false, true}));
    EXPECT_EQ(summary["firstVideoAfterMillis"], nlohmann::json({0, 0}));
    EXPECT_EQ(summary["keyframeRequests"], 2);
    EXPECT_EQ(summary["keyframeAnswerMillis"], nlohmann::json({250}));
}

TEST_F(ReceiverTest, LengthBeyondTheLimitEndsTheConnection)
{
    start(ReceiverSettings{});
    auto connection = connectReady();
    // These four bytes are a big-endian length of 67108865, one more than 64 MiB. No payload
    // follows, so the length alone has to end the connection.
    connection->arrive(bytesOf({0x04, 0x00, 0x00, 0x01}));
    connection->arrive(framed(R"({"type":"pong","t":1.0,"mt":2.0})"));
    time.runUntilIdle();
    EXPECT_THAT(lines, Contains("disconnected: framing error: a length of 67108865 bytes"));
    EXPECT_EQ(receiver->tally().errorKinds.at("frame-length"), 1);
    // The valid pong after the bad length is not read, because the receiver no longer knows where
    // messages begin.
    EXPECT_EQ(receiver->tally().controls, 0);
    EXPECT_TRUE(listener->accepting());
}

TEST_F(ReceiverTest, SummaryEverySecondGivesTheRateOfThatSecond)
{
    start(ReceiverSettings{});
    auto connection = connectReady();
    time.advance(500ms);
    // A message with an empty slice is all overhead, so a slice of 125000 minus that size gives
    // exactly 125000 bytes. Both messages use the same cap, as a longer number would lengthen the
    // header.
    const std::size_t overhead = videoMessage(true, 1, 0).size();
    connection->arrive(videoMessage(true, 1, 125'000 - overhead)); // 125 000 bytes framed
    time.advance(500ms);
    ASSERT_EQ(receiver->tally().videoBytes, 125'000);
    // 125000 bytes are 1000000 bits, which over one second gives 1.00 Mbit/s.
    EXPECT_EQ(lines.back(), "summary: t=1.0 video=1 bytes=125000 mbps=1.00 controls=0 errors=0");
    time.advance(1s);
    // The counts are totals since the start and stay as they were, while the rate covers the last
    // second only and falls to zero.
    EXPECT_EQ(lines.back(), "summary: t=2.0 video=1 bytes=125000 mbps=0.00 controls=0 errors=0");
}

TEST_F(ReceiverTest, FinishesAfterTheDurationOrWithOnceAfterTheFirstConnection)
{
    struct Case {
        const char* name;
        std::optional<std::chrono::nanoseconds> duration;
        bool once;
        bool rejectHandshake; // the connection fails before it is ready
        std::chrono::nanoseconds finishedBy;
    };
    // The duration runs from the start of the receiver, not from a connection, and ends at 5 s
    // although the sender left at 2 s. With once, a failed handshake counts as the first
    // connection, so the receiver finishes at once.
    const Case cases[] = {
        {"duration", 5s, false, false, 5s},
        {"once, sender closes", std::nullopt, true, false, 2s},
        {"once, handshake rejected", std::nullopt, true, true, 0s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiverSettings settings;
        settings.duration = c.duration;
        settings.once = c.once;
        start(std::move(settings));
        const auto begin = time.elapsed();
        auto connection = listener->connect();
        time.runUntilIdle();
        if (c.rejectHandshake) {
            // Fails the connection before it is ever ready, as a TLS handshake with the wrong key
            // would.
            connection->fail(ConnectionError{ConnectionError::Domain::tls, 1, "TLS: decrypt error"});
        } else {
            connection->becomeReady();
            time.advance(2s);
            connection->closeByPeer();
        }
        time.runUntilIdle();
        const auto due = begin + c.finishedBy;
        if (time.elapsed() < due) {
            // Stops one millisecond before the due time to show that the receiver has not finished
            // early. Only the duration case gets here: the clock has reached 2 s and 3 s remain.
            // The other cases are already due.
            time.advance(due - time.elapsed() - 1ms);
            EXPECT_EQ(finishedCalls, 0);
            time.advance(1ms);
        }
        EXPECT_EQ(finishedCalls, 1);
        EXPECT_TRUE(receiver->finished());
        EXPECT_EQ(nlohmann::json::parse(receiver->summary())["rejected"], c.rejectHandshake ? 1 : 0);
        if (c.rejectHandshake) {
            EXPECT_THAT(lines, Contains("rejected: 127.0.0.1:50000: TLS: decrypt error"));
            // "disconnected:" contains the same text, so this rules out both lines: a rejected
            // connection was never connected.
            EXPECT_THAT(lines, Not(Contains(HasSubstr("connected:"))));
        }
        stop();
        lines.clear();
        finishedCalls = 0;
    }
}

} // namespace
} // namespace tarn::receiver

namespace tarn::receiver {
namespace {

// Three video messages in the first second, latencies 20, 40 and 30 ms on arrival and 3, 5
// and 4 ms at the sender; nothing in the second. With a decoder fps counts its pictures.
TEST_F(ReceiverTest, VideoLineGivesLatenciesRateAndDecoderCountsOfEachSecond)
{
    // The expected lines are given in full. The {} in the first second stands for the rate, which
    // depends on the size of the messages and is filled in when the lines are compared.
    struct Case {
        const char* name;
        std::optional<DecodeCounts> decoder;
        const char* firstSecond;
        const char* secondSecond;
    };
    const DecodeCounts counts{.decoded = 2, .keyframes = 1, .decodeErrors = 1, .profile = 100, .width = 320, .height = 240};
    // The three figures are the median, the 95th percentile and the maximum: latencies of 20, 30
    // and 40 give 30/40/40. Without a decoder fps counts the three messages. With one it counts
    // the rise in decoded, from 0 to 2 in the first second and not at all in the next. A dash
    // marks a value that is not known yet.
    const Case cases[] = {
        {"without a decoder", std::nullopt, "video: t=1.0 fps=3.0 mbps={} arrival-cap=30/40/40 snd-cap=4/5/5",
         "video: t=2.0 fps=0.0 mbps=0.00 arrival-cap=- snd-cap=-"},
        {"with a decoder", counts,
         "video: t=1.0 fps=2.0 mbps={} decoded=2 keyframes=1 decodeErrors=1 size=320x240 profile=100 "
         "arrival-cap=30/40/40 snd-cap=4/5/5",
         "video: t=2.0 fps=0.0 mbps=0.00 decoded=2 keyframes=1 decodeErrors=1 size=320x240 profile=100 "
         "arrival-cap=- snd-cap=-"},
        {"with a decoder that has no picture yet", DecodeCounts{.decodeErrors = 3},
         "video: t=1.0 fps=0.0 mbps={} decoded=0 keyframes=0 decodeErrors=3 size=- profile=- "
         "arrival-cap=30/40/40 snd-cap=4/5/5",
         "video: t=2.0 fps=0.0 mbps=0.00 decoded=0 keyframes=0 decodeErrors=3 size=- profile=- arrival-cap=- snd-cap=-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        FakeSink sink;
        sink.counts = c.decoder;
        start(ReceiverSettings{}, &sink);
        auto connection = connectReady();
        std::size_t bytes = 0;
        for (const auto& [arrival, sender] : {std::pair{20, 3}, std::pair{40, 5}, std::pair{30, 4}}) {
            time.advance(250ms);
            // Works back from the arrival: with the clock at T and an arrival latency of 20, cap
            // is T - 20, and a sender delay of 3 makes snd T - 17.
            const std::int64_t cap = wallMillisNow() - arrival;
            const Bytes video = videoMessageAt(cap, cap + sender);
            bytes += video.size();
            connection->arrive(video);
        }
        // Three steps of 250 ms came before, so this one reaches the full second at which the
        // lines are written.
        time.advance(250ms);
        ASSERT_GE(lines.size(), 2u);
        // The video line is logged just before the summary line, hence the second to last.
        // fmt::runtime is needed because the format string comes from the table and is not a
        // constant.
        EXPECT_EQ(lines[lines.size() - 2], fmt::format(fmt::runtime(c.firstSecond), fmt::format("{:.2f}", bytes * 8 / 1e6)));
        EXPECT_TRUE(lines.back().starts_with("summary: t=1.0 video=3 "));
        time.advance(1s);
        EXPECT_EQ(lines[lines.size() - 2], c.secondSecond);
        EXPECT_EQ(sink.streams, 1);
        EXPECT_EQ(sink.caps.size(), 3u);

        const nlohmann::json summary = finishAndReadSummary();
        EXPECT_EQ(summary["latency"], nlohmann::json::parse(R"({"arrivalCap":{"count":3,"p50":30,"p95":40,"max":40},
                                                                 "sndCap":{"count":3,"p50":4,"p95":5,"max":5}})"));
        // The decoder fields are left out entirely without a decoder, so a reader can tell that
        // case from a decoder that produced nothing.
        EXPECT_EQ(summary.contains("decoded"), c.decoder.has_value());
        if (c.decoder) {
            EXPECT_EQ(summary["decoded"], c.decoder->decoded);
            EXPECT_EQ(summary["decodedKeyframes"], c.decoder->keyframes);
            EXPECT_EQ(summary["decodeErrors"], c.decoder->decodeErrors);
            EXPECT_EQ(summary["profile"], c.decoder->profile);
            EXPECT_EQ(summary["width"], c.decoder->width);
            EXPECT_EQ(summary["height"], c.decoder->height);
        }
        // The sink is local to this pass of the loop, so the receiver that points to it has to go
        // first.
        stop();
    }
}

TEST_F(ReceiverTest, SummaryWithoutVideoCountsNoLatency)
{
    start(ReceiverSettings{});
    const nlohmann::json summary = finishAndReadSummary();
    // With no samples there are no percentiles to give, so those keys are absent instead of being
    // zero.
    EXPECT_EQ(summary["latency"], nlohmann::json::parse(R"({"arrivalCap":{"count":0},"sndCap":{"count":0}})"));
    EXPECT_FALSE(summary.contains("decoded"));
}

TEST_F(ReceiverTest, SendsTheUsersTouchesAndScrollsOnlyOnAReadyConnection)
{
    start(ReceiverSettings{.sendHello = false, .ping = false});
    // Input made before there is a connection is dropped, not kept for later. The exact comparison
    // below would show these two messages if they were sent after all.
    queue->async([this] {
        receiver->sendTouch("began", 0.5, 0.5);
        receiver->sendScroll(0, 15);
    });
    time.runUntilIdle();
    EXPECT_THAT(lines, Not(Contains(HasSubstr("sent:"))));

    auto connection = connectReady();
    // Moves the clock away from the moment of connecting, so the touch times prove to be the time
    // of sending.
    time.advance(1500ms);
    queue->async([this] {
        receiver->sendTouch("began", 0.25, 1.0);
        receiver->sendTouch("ended", 0.0, 0.125);
        receiver->sendScroll(-2.5, 15);
    });
    time.runUntilIdle();
    const std::string t = std::to_string(wallMillisNow());
    // Whole numbers are still written with a decimal point, so 15 becomes 15.0. A scroll carries
    // no time.
    const std::vector<std::string> expected = {
        R"({"type":"touch","phase":"began","x":0.25,"y":1.0,"t":)" + t + "}",
        R"({"type":"touch","phase":"ended","x":0.0,"y":0.125,"t":)" + t + "}",
        R"({"type":"scroll","dx":-2.5,"dy":15.0})",
    };
    EXPECT_EQ(nonPings(*connection), expected);
    EXPECT_THAT(lines, Contains("sent: " + expected[2]));
}

// --- a phone on the cable and on Wi-Fi at once ---

TEST_F(ReceiverTest, AConnectionOnTheOtherListenerReplacesTheCurrentOneAndTheLogKeepsBoth)
{
    ReceiverSettings settings;
    settings.transport = "wifi";
    settings.ping = false;
    auto ownedCable = std::make_unique<FakeListener>(*queue);
    FakeListener* cable = ownedCable.get();
    auto owned = std::make_unique<FakeListener>(*queue);
    listener = owned.get();
    receiver = std::make_unique<Receiver>(*queue, time.clock(), std::move(owned), std::move(settings),
                                          [this](std::string_view line) { lines.emplace_back(line); });
    // A second listener has to be added before the receiver starts, so this test builds the
    // receiver itself instead of using the start helper.
    receiver->addListener(std::move(ownedCable), "cable");
    queue->async([this] { receiver->start(); });
    time.runUntilIdle();
    // Only the added listener is named in its line; the first one keeps the plain form.
    EXPECT_THAT(lines, ElementsAre("listening: 127.0.0.1:40000", "listening cable: 127.0.0.1:40000"));
    EXPECT_TRUE(listener->accepting());
    EXPECT_TRUE(cable->accepting());

    auto overCable = cable->connect({"127.0.0.1", 50001});
    time.runUntilIdle();
    overCable->becomeReady();
    time.runUntilIdle();
    overCable->arrive(videoMessage(true, 1000));
    overCable->arrive(videoMessage(false, 1016));
    time.runUntilIdle();
    // The busy cable listener stops accepting, while the Wi-Fi listener stays open so that the
    // sender can move over.
    EXPECT_FALSE(cable->accepting()) << "one sender at a time per listener";
    EXPECT_TRUE(listener->accepting());

    // The cable is pulled and the sender comes back over Wi-Fi before the tunnel noticed.
    auto overWifi = listener->connect({"192.168.1.5", 50002});
    time.runUntilIdle();
    // The old connection is dropped as soon as the new one comes in, before it is ready.
    EXPECT_THAT(lines, Contains("disconnected: replaced by a connection over wifi"));
    EXPECT_TRUE(cable->accepting()) << "the cable may bring the sender back";
    overWifi->becomeReady();
    time.runUntilIdle();
    overWifi->arrive(videoMessage(false, 1033));
    time.runUntilIdle();
    // The receiver has already let go of this connection, so its end must neither disturb the one
    // over Wi-Fi nor add to the log.
    overCable->closeByPeer(); // the replaced connection's late end changes nothing
    time.runUntilIdle();

    const auto summary = finishAndReadSummary();
    EXPECT_EQ(summary["connections"], 2);
    // Each entry covers one connection, with the first and last cap of its own video. The entries
    // have no picture times, because this receiver has no decoder.
    EXPECT_EQ(summary["connectionLog"],
              nlohmann::json::parse(R"([{"transport":"cable","peer":"127.0.0.1:50001","video":2,"firstCap":1000,"lastCap":1016},
                                        {"transport":"wifi","peer":"192.168.1.5:50002","video":1,"firstCap":1033,"lastCap":1033}])"));
}

// With a decoder, each connection of the log says when its first and last picture came out, so
// the gap in the pictures across a move to the other transport can be read off the summary.
TEST_F(ReceiverTest, TheLogGivesTheWallTimeOfEachConnectionsFirstAndLastPicture)
{
    FakeSink sink;
    // The counts start at zero, and the sink adds one for each picture it would have decoded.
    sink.counts = DecodeCounts{};
    sink.picturesFromKeyframes = true;
    start(ReceiverSettings{.ping = false}, &sink);

    auto first = connectReady();
    time.advance(100ms);
    // The clock stands at 100 ms. Video arrives here without giving a picture, so firstPicture
    // must come from the keyframe at 200 ms and not from this message.
    first->arrive(videoMessage(false, 900)); // before any keyframe: no picture
    time.advance(100ms);
    first->arrive(videoMessage(true, 1000));
    time.advance(40ms);
    first->arrive(videoMessage(false, 1040));
    time.advance(10ms);
    first->closeByPeer();
    time.advance(500ms);
    auto second = connectReady();
    // At 750 ms. The stream was started afresh, so the keyframe of the first connection does not
    // help this delta picture.
    second->arrive(videoMessage(false, 1500)); // the new stream waits for its keyframe
    time.advance(200ms);
    second->closeByPeer();
    time.runUntilIdle();
    auto third = connectReady();
    third->arrive(videoMessage(true, 1700));
    time.runUntilIdle();

    const auto summary = finishAndReadSummary();
    const auto& log = summary["connectionLog"];
    ASSERT_EQ(log.size(), 3u) << summary.dump();
    // The first connection shows pictures at 200 and 240 ms and the third at 950 ms, which makes
    // the gap 710 ms.
    EXPECT_EQ(log[0]["firstPicture"], startMillis + 200);
    EXPECT_EQ(log[0]["lastPicture"], startMillis + 240);
    // The keys are present but null: video came, yet no picture did.
    EXPECT_TRUE(log[1]["firstPicture"].is_null());
    EXPECT_TRUE(log[1]["lastPicture"].is_null());
    EXPECT_EQ(log[2]["firstPicture"], startMillis + 950);
    EXPECT_EQ(log[2]["lastPicture"], startMillis + 950);
    // Two pictures from the first connection and one from the third; the two deltas without a
    // keyframe add nothing.
    EXPECT_EQ(summary["decoded"], 3);
}

} // namespace
} // namespace tarn::receiver
