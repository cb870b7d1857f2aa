/*
 * Feeds JSON messages from a pretend receiver into a session and checks what comes back: the
 * messages sent, the owner's callbacks, the calls on the injector and media fakes, and the log
 * lines. Most tests connect first, which also clears the sent messages and the log, so that what
 * they check was caused by their own messages. Settings such as `withMedia` go before the connect,
 * because the session takes them when it is made. Time is virtual: nothing that waits, such as a
 * focus probe or a throttled log line, happens until a test advances the clock.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "protocol/control_messages.h"
#include "protocol/framing.h"
#include "protocol/json_number.h"
#include "unit/session/sender_fixture.h"

namespace tarn::testing {
namespace {

using namespace std::chrono_literals;
using testing::PrintTo;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Compared as text with what was sent, so the order of the keys and the lack of spaces are part of
// the expectation. A change to the feature list has to be made here and in `welcomeExtend`.
constexpr std::string_view welcomeMirror =
    R"({"type":"welcome","pv":2,"min":1,"features":["text-input","display-mode","input-focus"],"mode":"mirror"})";
constexpr std::string_view welcomeExtend =
    R"({"type":"welcome","pv":2,"min":1,"features":["text-input","display-mode","input-focus"],"mode":"extend"})";

// Builds a hello; `extra` is pasted in before the closing brace and so has to start with a comma.
// For example, hello(1170, 2532, R"(,"pv":0)") gives
// {"type":"hello","pixelsWide":1170,"pixelsHigh":2532,"scale":3,"pv":0}. The doubled braces are
// how fmt writes a literal brace.
std::string hello(std::int64_t wide, std::int64_t high, std::string_view extra = "")
{
    return fmt::format(R"({{"type":"hello","pixelsWide":{},"pixelsHigh":{},"scale":3{}}})", wide, high, extra);
}

class Control : public SenderFixture {
protected:
    // A USB session whose tunnel is up; returns the tunnel.
    std::shared_ptr<FakeConnection> connectUsb()
    {
        // connect() does not fit here: it makes the newest connection of `connections` ready,
        // while a USB session gets its connection from the usbmux dialer.
        make(usbTransport());
        start();
        // `sessionQueue` is null until the sender asks for its queue, so the tunnel can only be
        // built after make().
        auto tunnel = std::make_shared<FakeConnection>(*sessionQueue, UnixPath{"/var/run/usbmuxd"}, std::nullopt);
        tunnel->establish();
        // Answers the first usbmux call. The tunnel is established beforehand, so the session is
        // handed a connection that is already up.
        usbmux->succeed(0, tunnel);
        run();
        return tunnel;
    }

    // Hands the sender a frame on the session's own queue and runs what that causes. The clock
    // does not move, so several captures in a row happen at the same instant.
    void capture(int number)
    {
        sessionQueue->async([this, number] { sender->frameCaptured(std::make_shared<TestFrame>(number), 0ns); });
        run();
    }
};

// --- hello ---

struct HelloAnswer {
    const char* name;
    CaptureMode mode;
    // Whether the media fake has a stream; the session reports this as `ready` in its
    // display-state.
    bool stream;
    std::string_view welcome;
    std::string_view displayState;
};

class HelloAnswers : public Control, public ::testing::WithParamInterface<HelloAnswer> {};

// The two rows differ in mode and in whether a stream exists, and both values have to appear in
// the answer. The stream is set before the hello arrives because display-state reports it at that
// moment.
TEST_P(HelloAnswers, AreWelcomeThenDisplayStateByteForByte)
{
    withMedia = true;
    media->stream = GetParam().stream;
    connect(tcpTransport(), GetParam().mode);
    receive(hello(1170, 2532, R"(,"device":"iPhone 15","id":"install-1")"));
    // Compares whole frames, not just their JSON, so the framing and the order of the two messages
    // are checked as well.
    EXPECT_THAT(connection().sentFrames(), ElementsAre(frame(GetParam().welcome), frame(GetParam().displayState)));
    ASSERT_EQ(hellos.size(), 1u);
    EXPECT_EQ(hellos[0].pixelsWide, 1170);
    EXPECT_EQ(hellos[0].device, "iPhone 15");
    // This flag starts true and stays false once a callback has run off the main queue, so one
    // check at the end covers the callbacks before it.
    EXPECT_TRUE(callbacksOnMainQueue);
}

INSTANTIATE_TEST_SUITE_P(
    Control, HelloAnswers,
    ::testing::Values(HelloAnswer{"MirrorNotCapturing", CaptureMode::mirror, false, welcomeMirror,
                                  R"({"type":"display-state","mode":"mirror","ready":false})"},
                      HelloAnswer{"ExtendCapturing", CaptureMode::extend, true, welcomeExtend,
                                  R"({"type":"display-state","mode":"extend","ready":true})"}),
    CaseName());

// A receiver with protocol 0, below the supported 1, still gets the normal answer first and the
// update request third. Its hello also counts as a hello for whoever is waiting, so the wait ends
// with a value and not an error.
TEST_F(Control, OldReceiverGetsWelcomeDisplayStateAndUpdateRequiredAndStillResumesTheWaiter)
{
    connect();
    waitForHello();
    receive(hello(1170, 2532, R"(,"pv":0)"));

    const auto messages = sent();
    // Asserted, because the lines below index into the list.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], welcomeMirror);
    EXPECT_EQ(messages[1], R"({"type":"display-state","mode":"mirror","ready":false})");
    // Parsed and checked by field, so the order of the keys does not matter for this message.
    const auto update = nlohmann::json::parse(messages[2]);
    EXPECT_EQ(update["type"], "updateRequired");
    EXPECT_EQ(update["target"], "ios");
    EXPECT_EQ(update["store"], "tarndisplay://help");
    EXPECT_EQ(update["message"],
              "This device app is too old for this Mac. Update Korvane from the App Store to reconnect.");
    EXPECT_EQ(logCount("receiver protocol 0 below supported 1 — requesting update"), 1);
    // The outer optional says that the wait has ended, the inner expected that it ended with a
    // hello.
    ASSERT_TRUE(helloResult && *helloResult);
    EXPECT_EQ((*helloResult)->pv, 0);
}

// Each hello fails for one reason: the first for its size, the second because pixelsWide is a
// string, the third because scale is absent. None is answered or passed to the owner, and the
// waiter goes on waiting.
TEST_F(Control, HelloThatFailsDecodingOrTheSizeRuleIsIgnored)
{
    connect();
    waitForHello();
    receive(hello(8192, 4883));
    receive(R"({"type":"hello","pixelsWide":"1170","pixelsHigh":2532,"scale":3})");
    receive(R"({"type":"hello","pixelsWide":1170,"pixelsHigh":2532})");
    EXPECT_THAT(sent(), IsEmpty());
    EXPECT_THAT(hellos, IsEmpty());
    EXPECT_FALSE(helloResult);
}

struct PairingCase {
    const char* name;
    bool usb;
    std::string extra;
    // Tells the fake key store whether to succeed. `stored` is true when the pairing is expected
    // to be kept, `logged` when the failure line is expected.
    bool storeSucceeds;
    bool stored;
    bool logged;
};

class UsbPairing : public Control, public ::testing::WithParamInterface<PairingCase> {};

// A code is stored only if it came in a hello over USB; the same hello over Wi-Fi stores nothing.
// A failed store is logged, but the hello is still answered and passed to the owner.
TEST_P(UsbPairing, HelloOverTheCableStoresItsWifiCode)
{
    const PairingCase& c = GetParam();
    keys->storeSucceeds = c.storeSucceeds;
    if (c.usb) {
        auto tunnel = connectUsb();
        tunnel->deliverMessage(hello(1170, 2532, c.extra));
        run();
        // Welcome and display-state. Nothing cleared the tunnel's record, so the count covers what
        // was sent since it came up.
        EXPECT_EQ(tunnel->sentMessages().size(), 2u) << "answered over the tunnel";
    } else {
        connect(wifiTransport());
        receive(hello(1170, 2532, c.extra));
    }
    if (c.stored) {
        EXPECT_THAT(keys->stored, ElementsAre(std::pair<std::string, std::string>{"K7Q2-M9XD", "install-9"}));
    } else {
        // The fake records an attempt even when it is told to fail, hence one entry for the
        // failing store. In the other rows that reach this line no attempt is expected.
        EXPECT_THAT(keys->stored, ::testing::SizeIs(c.storeSucceeds ? 0u : 1u));
    }
    EXPECT_EQ(logCount("could not save USB wireless pairing to Keychain"), c.logged ? 1 : 0);
    EXPECT_EQ(hellos.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Control, UsbPairing,
    ::testing::Values(
        PairingCase{"UsbWithIdAndCode", true, R"(,"id":"install-9","wifiCode":"K7Q2-M9XD")", true, true, false},
        PairingCase{"UsbStoreFails", true, R"(,"id":"install-9","wifiCode":"K7Q2-M9XD")", false, false, true},
        PairingCase{"UsbWithoutCode", true, R"(,"id":"install-9")", true, false, false},
        PairingCase{"Wifi", false, R"(,"id":"install-9","wifiCode":"K7Q2-M9XD")", true, false, false}),
    CaseName());

// --- ping, display-mode, kf, sleeping, closing ---

TEST_F(Control, PingWithTimeIsAnsweredWithPongAndPingWithoutTimeIsNot)
{
    connect();
    // Moves the clock by 1234.567 ms, so `mt` is not tested at the instant of the connection. The
    // step is short enough that no ping of the session's own joins the pong.
    advance(1234567us);
    receive(R"({"type":"ping","t":1700000000000})");
    receive(R"({"type":"ping"})");
    receive(R"({"type":"ping","t":"soon"})");
    // The time comes back as a floating-point number, so 1700000000000 is answered as
    // 1700000000000.0. The expected `mt` can be computed after the fact because receiving a
    // message does not advance the clock. A `t` that is a string counts as no time at all.
    EXPECT_THAT(sent(), ElementsAre(R"({"type":"pong","t":1700000000000.0,"mt":)" + decimalDouble(nowMillis()) + "}"));
}

struct ModeCase {
    const char* name;
    CaptureMode session;
    std::string requested;
    // A request for the mode in use fills `replies`, one for the other mode fills `requests`, and
    // an unknown mode leaves both empty.
    std::vector<std::string> replies;
    std::vector<CaptureMode> requests;
};

class DisplayModeRequests : public Control, public ::testing::WithParamInterface<ModeCase> {};

// The session does not change mode by itself: for another mode it calls the owner and sends
// nothing back. A display-state goes out at once only when there is nothing to change.
TEST_P(DisplayModeRequests, AnswerTheModeInUseAndPassTheOtherToTheOwner)
{
    const ModeCase& c = GetParam();
    connect(tcpTransport(), c.session);
    receive(fmt::format(R"({{"type":"display-mode","mode":"{}"}})", c.requested));
    EXPECT_EQ(sent(), c.replies);
    EXPECT_EQ(modeRequests, c.requests);
}

// Mode names are matched exactly, so "Mirror" is unknown even though the session is in mirror
// mode, and it gets no display-state.
INSTANTIATE_TEST_SUITE_P(
    Control, DisplayModeRequests,
    ::testing::Values(ModeCase{"SameMode", CaptureMode::extend, "extend",
                               {R"({"type":"display-state","mode":"extend","ready":false})"}, {}},
                      ModeCase{"OtherMode", CaptureMode::mirror, "extend", {}, {CaptureMode::extend}},
                      ModeCase{"UnknownMode", CaptureMode::mirror, "side", {}, {}},
                      ModeCase{"WrongCase", CaptureMode::mirror, "Mirror", {}, {}}),
    CaseName());

struct Announcement {
    const char* name;
    std::string message;
    // The whole log line expected, once, for the message.
    std::string line;
    int sleeps;
    int closes;
};

class Announcements : public Control, public ::testing::WithParamInterface<Announcement> {};

// The log lines speak of ending the session, but the sender only reports to its owner. Its
// connection stays open and nothing is sent until the owner acts.
TEST_P(Announcements, AreLoggedAndPassedToTheOwnerWithoutEndingTheSession)
{
    connect();
    receive(GetParam().message);
    EXPECT_EQ(logCount(GetParam().line), 1);
    EXPECT_EQ(sleeps, GetParam().sleeps);
    EXPECT_EQ(closes, GetParam().closes);
    EXPECT_FALSE(connection().cancelled());
    EXPECT_THAT(sent(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Control, Announcements,
    ::testing::Values(Announcement{"Sleeping", R"({"type":"sleeping"})",
                                   "receiver went to sleep — ending session, reconnect armed for wake", 1, 0},
                      Announcement{"Closing", R"({"type":"closing"})", "receiver app closed — ending session", 0, 1},
                      Announcement{"Keyframe", R"({"type":"kf"})", "phone requested keyframe", 0, 0}),
    CaseName());

// The first frame after a connection is forced, the second is not, and the request that arrives
// between the second and third forces the third.
TEST_F(Control, KeyframeRequestForcesTheNextEncodedFrame)
{
    withMedia = true;
    media->encoder = true;
    connect();
    // Ends the frame that is in the encoder. Without it the encoder would stay busy, the next
    // capture would be dropped and the list of encoded frames would come out too short.
    const auto output = [this] {
        sender->frameEncoded(EncodeStatus::invalidated, nullptr, 0); // gives the frame back without a message
        run();
    };
    capture(1);
    output();
    capture(2);
    output();
    receive(R"({"type":"kf"})");
    capture(3);
    // Three entries show that no capture was dropped, so index 2 really is the frame captured
    // after the request.
    ASSERT_EQ(media->encoded.size(), 3u);
    EXPECT_TRUE(media->encoded[0].forceKeyframe) << "the first frame after a connection is a keyframe";
    EXPECT_FALSE(media->encoded[1].forceKeyframe);
    EXPECT_TRUE(media->encoded[2].forceKeyframe);
}

// --- input ---

struct InputCase {
    const char* name;
    std::string message;
    // The calls the fake injector wrote down as text, such as "touch moved 0.5 0.25"; empty when
    // the message has to be ignored.
    std::vector<std::string> calls;
};

class InputForwarding : public Control, public ::testing::WithParamInterface<InputCase> {};

// Invalid input is dropped silently: no reply and no log line, unlike unknown or unparseable
// messages, which are logged.
TEST_P(InputForwarding, ValidInputReachesTheInjectorAndInvalidInputNothing)
{
    connect();
    auto injector = std::make_shared<FakeRemoteInput>();
    sender->setInputInjector(injector);
    receive(GetParam().message);
    EXPECT_EQ(injector->calls, GetParam().calls);
    EXPECT_THAT(sent(), IsEmpty());
    EXPECT_THAT(logLines(), IsEmpty());
}

// The pairs of rows mark the limits. A coordinate of 1.0 is still inside and 1.0001 is not; whole
// numbers such as 0 are accepted where a fraction is allowed; key names are case-sensitive; an
// empty text types nothing.
INSTANTIATE_TEST_SUITE_P(
    Control, InputForwarding,
    ::testing::Values(
        InputCase{"TouchMoved", R"({"type":"touch","phase":"moved","x":0.5,"y":0.25})", {"touch moved 0.5 0.25"}},
        InputCase{"TouchAtTheEdge", R"({"type":"touch","phase":"began","x":1.0,"y":0})", {"touch began 1 0"}},
        InputCase{"TouchOutside", R"({"type":"touch","phase":"moved","x":1.0001,"y":0.5})", {}},
        InputCase{"TouchWithoutPhase", R"({"type":"touch","x":0.5,"y":0.5})", {}},
        InputCase{"Scroll", R"({"type":"scroll","dx":3,"dy":-4.5})", {"scroll 3 -4.5"}},
        InputCase{"ScrollTooFar", R"({"type":"scroll","dx":200000,"dy":0})", {}},
        InputCase{"Text", R"({"type":"text-input","text":"héllo"})", {"type héllo"}},
        InputCase{"EmptyText", R"({"type":"text-input","text":""})", {}},
        InputCase{"Key", R"({"type":"key-input","key":"selectAll"})", {"key selectAll"}},
        InputCase{"KeyInOtherCase", R"({"type":"key-input","key":"Enter"})", {}}),
    CaseName());

struct ProbeCase {
    const char* name;
    bool editable;
    // Whether the sender is given an injector, which supplies the point that the probes ask about.
    bool injector;
    std::optional<std::chrono::milliseconds> nextTouchAfter; // a new touch begins this long after the end
    bool focusSent;
};

class FocusProbes : public Control, public ::testing::WithParamInterface<ProbeCase> {};

// The end of a touch starts two delayed probes, and a field that takes text is announced once. A
// new touch 100 ms after the end comes before the first probe and stops the announcement; one at
// 200 ms comes after it, when the message has already gone out.
TEST_P(FocusProbes, SendOneInputFocusForAFocusedFieldUnderTheLastTouch)
{
    const ProbeCase& c = GetParam();
    focus->setEditable(c.editable);
    connect();
    auto injector = std::make_shared<FakeRemoteInput>();
    if (c.injector) {
        sender->setInputInjector(injector);
    }
    receive(R"({"type":"touch","phase":"ended","x":0.5,"y":0.5})");
    if (c.nextTouchAfter) {
        advance(*c.nextTouchAfter);
        receive(R"({"type":"touch","phase":"began","x":0.2,"y":0.2})");
    }
    advanceTo(1s); // both probes are over, the first ping not yet due
    const std::vector<std::string> focusSent{R"({"type":"input-focus","editable":true})"};
    EXPECT_EQ(sent(), c.focusSent ? focusSent : std::vector<std::string>{});
    if (c.injector) {
        // The probes have to ask about the injector's own point, not the 0.5 and 0.5 of the
        // message.
        for (const auto& point : focus->points()) {
            EXPECT_EQ(point, injector->point);
        }
    }
}

// In the last row the field is editable, but without an injector nothing is sent.
INSTANTIATE_TEST_SUITE_P(Control, FocusProbes,
                         ::testing::Values(ProbeCase{"FocusedField", true, true, std::nullopt, true},
                                           ProbeCase{"NotEditable", false, true, std::nullopt, false},
                                           ProbeCase{"NewTouchBeforeFirstProbe", true, true, 100ms, false},
                                           ProbeCase{"NewTouchAfterFirstProbe", true, true, 200ms, true},
                                           ProbeCase{"NoInjector", true, false, std::nullopt, false}),
                         CaseName());

// The first probe has run by 180 ms and the second by 180 + 270 = 450 ms. Both look at the focused
// field, but the second finds that the message has been sent and adds none.
TEST_F(Control, BothProbesAskButOnlyOneAnswers)
{
    connect();
    sender->setInputInjector(std::make_shared<FakeRemoteInput>());
    receive(R"({"type":"touch","phase":"ended","x":0.5,"y":0.5})");
    advance(180ms);
    EXPECT_EQ(focus->points().size(), 1u);
    EXPECT_EQ(sent().size(), 1u);
    advance(270ms);
    EXPECT_EQ(focus->points().size(), 2u);
    EXPECT_EQ(sent().size(), 1u);
}

// --- stats, unknown and unparseable messages ---

TEST_F(Control, ReceiverStatsAreLoggedWithOurDropWindowWhichThenRestarts)
{
    withMedia = true;
    media->encoder = true;
    connect();
    capture(1); // into the encoder, whose output has not come back
    capture(2); // dropped: the encoder is busy
    capture(3);
    receive(R"({"type":"stats","fps":60})");
    receive(R"({"type":"stats","fps":59})");
    // Frames 2 and 3 were dropped while frame 1 was in the encoder, so the first line counts 2.
    // Logging starts a new window, so the second line counts 0. The keys appear sorted, fps before
    // type, because the message is printed from the parsed JSON and not from the received text.
    EXPECT_THAT(logLines(), ElementsAre(R"(PHONE-STATS {"fps":60,"type":"stats"} | mac enc↓=2 net↓=0 pending=0)",
                                        R"(PHONE-STATS {"fps":59,"type":"stats"} | mac enc↓=0 net↓=0 pending=0)"));
}

// Types 1 to 16 get a line each and type 17 brings the single suppression line, which makes 17.
// The repeated mystery-1 and the new mystery-18 then add nothing.
TEST_F(Control, UnknownTypesAreLoggedOnceEachUpToSixteenThenSuppressed)
{
    connect();
    for (int i = 1; i <= 17; ++i) {
        receive(fmt::format(R"({{"type":"mystery-{}"}})", i));
    }
    receive(R"({"type":"mystery-1"})");
    receive(R"({"type":"mystery-18"})");
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[0], "unknown control message type: mystery-1 — ignoring (logged once)");
    EXPECT_EQ(lines[15], "unknown control message type: mystery-16 — ignoring (logged once)");
    EXPECT_EQ(lines[16], "additional unknown control message types suppressed after 16 distinct types");
    EXPECT_THAT(sent(), IsEmpty());
}

// The first bad message is reported at once, and the four that follow in the same second are only
// counted. When the second is over their report comes by itself, without another message. It gives
// the size of the last one, the 15 bytes of {"kind":"ping"}, and the count of 4.
TEST_F(Control, UnparseableMessagesAreThrottledToOneLinePerSecond)
{
    connect();
    for (std::string_view junk : {"nope", "[]", "{}", R"({"type":5})", R"({"kind":"ping"})"}) {
        receive(junk);
    }
    EXPECT_THAT(logLines(), ElementsAre("unparseable control message (4 bytes, 1 since last report)"));
    advance(1s);
    EXPECT_THAT(logLines(), ElementsAre("unparseable control message (4 bytes, 1 since last report)",
                                        "unparseable control message (15 bytes, 4 since last report)"));
    EXPECT_THAT(sent(), IsEmpty());
}

// The watchdog goes by arrival, not by content: text that cannot be parsed still proves that the
// receiver is there. Twenty seconds is well past its limit of 5.
TEST_F(Control, AnyCompleteMessageKeepsTheReceiverAlive)
{
    connect();
    for (int second = 1; second <= 20; ++second) {
        advance(1s);
        receive("not json at all");
    }
    EXPECT_EQ(logCount("watchdog: nothing from the phone for >5s — reconnecting"), 0);
    EXPECT_EQ(connections->count(), 1u);
}

// --- the reconfiguration pause ---

struct Size {
    std::int64_t wide;
    std::int64_t high;
    // Lets EXPECT_EQ compare whole lists of sizes, including their order.
    bool operator==(const Size&) const = default;
};

struct Burst {
    const char* name;
    CaptureMode mode;
    // Whether a stream exists; without one there is nothing to rebuild.
    bool stream;
    std::vector<std::pair<std::chrono::milliseconds, Size>> hellos; // each after a pause
    std::vector<Size> reconfigured;
};

class ReconfigurePause : public Control, public ::testing::WithParamInterface<Burst> {};

// Each hello with a changed size starts a pause of its own, and at its end the capture is rebuilt
// only if that size is still the latest. A burst of changes thus rebuilds for the size it settles
// on.
TEST_P(ReconfigurePause, RebuildsOnceForTheSizeThatStayed)
{
    const Burst& c = GetParam();
    withMedia = true;
    media->stream = c.stream;
    connect(tcpTransport(), c.mode);
    // Sets the starting size, the same as `portrait`, and causes no rebuild itself.
    receive(hello(1170, 2532));
    for (const auto& [pause, size] : c.hellos) {
        advance(pause);
        receive(hello(size.wide, size.high));
    }
    // Lets the last pause run out before the rebuilds are read.
    advance(2s);
    std::vector<Size> rebuilt;
    for (const auto& info : media->reconfigured) {
        rebuilt.push_back({info.pixelsWide, info.pixelsHigh});
    }
    EXPECT_EQ(rebuilt, c.reconfigured);
}

constexpr Size portrait{1170, 2532};
constexpr Size landscape{2532, 1170};
constexpr Size other{1024, 768};

// Hellos 100 ms apart fall within one pause, while 400 ms lets the first pause end, so
// SlowRotations rebuilds twice. In BackToTheStartingSize the portrait hello is a change from
// landscape and is rebuilt once, although the capture already had that size.
INSTANTIATE_TEST_SUITE_P(
    Control, ReconfigurePause,
    ::testing::Values(Burst{"Rotation", CaptureMode::extend, true, {{0ms, landscape}}, {landscape}},
                      Burst{"TwoHellosInABurst", CaptureMode::extend, true, {{0ms, landscape}, {100ms, other}}, {other}},
                      // The third hello restores the burst's first size: nothing for the second; the
                      // first size is rebuilt when its own pause ends and again after the third's.
                      Burst{"ThirdRestoresTheFirst",
                            CaptureMode::extend,
                            true,
                            {{0ms, landscape}, {100ms, other}, {100ms, landscape}},
                            {landscape, landscape}},
                      Burst{"BackToTheStartingSize", CaptureMode::extend, true, {{0ms, landscape}, {100ms, portrait}},
                            {portrait}},
                      Burst{"SameSize", CaptureMode::extend, true, {{0ms, portrait}}, {}},
                      Burst{"SlowRotations", CaptureMode::extend, true, {{0ms, landscape}, {400ms, portrait}},
                            {landscape, portrait}},
                      Burst{"NotCapturing", CaptureMode::extend, false, {{0ms, landscape}}, {}},
                      Burst{"Mirror", CaptureMode::mirror, true, {{0ms, landscape}}, {}}),
    CaseName());

} // namespace
} // namespace tarn::testing
