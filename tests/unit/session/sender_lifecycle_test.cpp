/*
 * Drives one session through its whole connection life on virtual time, from first dial to stop,
 * with fake connections that are told how to end. A test makes and starts the session, or calls
 * connect() to begin with a ready connection and empty records, then changes the state of the
 * newest connection. Such a change takes effect once run() or advance() lets the queues work, so
 * checks come after one of these. Deadlines are tested from both sides: the clock stops just short
 * of the limit, then reaches it. Results are read from the recorded statuses, log lines, callback
 * counters and the number of connections made.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit/session/sender_fixture.h"

namespace tarn::testing {
namespace {

using namespace std::chrono_literals;
using testing::PrintTo;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Shared by tests that expect this status and tests that expect none of it. A zero count would
// also pass with a mistyped text, so the tests that do expect it keep the others honest.
constexpr std::string_view connectionLostStatus = "Connection lost — retrying for 10s…";
constexpr std::string_view goneLine = "device gone for >10s — ending session";

using Lifecycle = SenderFixture;

// --- Before the first connection: redial every second, forever ---

struct DialEnd {
    const char* name;
    ConnectionState state;
    ConnectionError error;
    const char* status; // posted when the dial ends this way, or null
};

// WithParamInterface adds only GetParam(); the one ::testing::Test base comes from SenderFixture,
// so its helpers work in parameterised tests too. The other parameterised classes below are built
// the same way.
class RedialBeforeFirstConnection : public SenderFixture, public ::testing::WithParamInterface<DialEnd> {};

// A dial that is merely waiting is given up and redialled just like one that failed. No dial here
// ever becomes ready, so neither the grace period nor the lost status may come into play, however
// many dials end.
TEST_P(RedialBeforeFirstConnection, RedialsOneSecondLaterWithoutEverGivingUp)
{
    const DialEnd& end = GetParam();
    make();
    start();
    for (std::size_t dial = 1; dial <= 6; ++dial) {
        ASSERT_EQ(connections->count(), dial);
        EXPECT_TRUE(connection().started());
        connection().become(end.state, end.error);
        run();
        // The clock moves exactly 1000 ms per round, in two parts, so each round starts with the
        // next dial just made: dial 1 at 0 s, dial 2 at 1 s, up to dial 6 at 5 s.
        advance(999ms);
        EXPECT_EQ(connections->count(), dial) << "redialled before a second had passed";
        advance(1ms);
    }
    EXPECT_EQ(disconnects, 0);
    EXPECT_EQ(statusCount(connectionLostStatus), 0);
    if (end.status != nullptr) {
        // Six dials ended, so six posts: the status is repeated for each dial and not merged with
        // the one before.
        EXPECT_EQ(statusCount(end.status), 6);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lifecycle, RedialBeforeFirstConnection,
    ::testing::Values(DialEnd{"Waiting", ConnectionState::waiting, unreachableError(), "Waiting for receiver at Pad…"},
                      DialEnd{"Refused", ConnectionState::failed, refusedError(), nullptr},
                      DialEnd{"Reset", ConnectionState::failed, resetError(), nullptr},
                      DialEnd{"TlsErrorOnPlainTcp", ConnectionState::failed, tlsError(), nullptr}),
    CaseName());

// The timeout cancels the dial at 5 s but does not replace it at once. The usual one-second delay
// still applies, so the second connection appears at 6 s.
TEST_F(Lifecycle, DialCheckRedialsAConnectionThatIsNotReadyAfterFiveSeconds)
{
    make();
    start();
    advance(4999ms);
    EXPECT_EQ(logCount("dial timed out in preparing — redialing"), 0);
    advance(1ms);
    EXPECT_EQ(logCount("dial timed out in preparing — redialing"), 1);
    EXPECT_TRUE(connections->at(0).cancelled());
    EXPECT_EQ(connections->count(), 1u);
    advance(1s);
    EXPECT_EQ(connections->count(), 2u);
}

// The connection is ready at 1 s and the clock ends at 6 s, past the moment at 5 s when the check
// of this dial is due. Without the ready state it would be cancelled there.
TEST_F(Lifecycle, DialCheckLeavesAReadyConnectionAlone)
{
    make();
    start();
    advance(1s);
    ready();
    advance(5s);
    EXPECT_EQ(logCount("dial timed out in preparing — redialing"), 0);
    EXPECT_EQ(connections->count(), 1u);
    EXPECT_FALSE(connection().cancelled());
}

TEST_F(Lifecycle, ReadyConnectionReportsConnectedOnTheMainQueue)
{
    make();
    start();
    ready();
    EXPECT_THAT(statuses, ElementsAre("Connected to Pad"));
    EXPECT_EQ(logCount("connection ready to Pad"), 1);
    EXPECT_TRUE(callbacksOnMainQueue);
    EXPECT_THAT(sent(), IsEmpty()) << "the sender waits for the receiver's hello";
}

TEST_F(Lifecycle, ReadyWithoutScreenCapturePermissionSaysSo)
{
    // Set before the session is made. ElementsAre compares the whole list, so the permission text
    // must replace the connected status, not follow it.
    screen->granted = false;
    make();
    start();
    ready();
    EXPECT_THAT(statuses, ElementsAre("Screen Recording permission needed — see Permissions below"));
}

// The same waiting state gives different texts by history: asleep before the first ready, the
// usual waiting text after it. The second one also opens an outage, hence the lost status at the
// end.
TEST_F(Lifecycle, SessionWaitingForWakeReportsAsleepUntilFirstReady)
{
    make(tcpTransport(), CaptureMode::mirror, /*awaitingWake=*/true);
    start();
    connection().become(ConnectionState::waiting, unreachableError());
    run();
    // Lets the redial happen, so that ready() acts on the second connection and not on the one
    // left waiting.
    advance(1s);
    ready();
    connection().become(ConnectionState::waiting, unreachableError());
    run();
    EXPECT_THAT(statuses, ElementsAre("Pad is asleep — reconnects when it wakes…", "Connected to Pad",
                                      "Waiting for receiver at Pad…", connectionLostStatus));
}

// --- After a connection: the outage and its grace period ---

struct RedialOutage {
    const char* name;
    // What every redial after the loss does.
    std::function<void(FakeConnection&)> redial;
};

class OutageAfterConnection : public SenderFixture, public ::testing::WithParamInterface<RedialOutage> {};

// However the redials end, the outage counts from the loss at 3 s, so the end must come after 13 s
// and no later than 15 s. Failing redials must neither restart the grace period nor post the lost
// status again.
TEST_P(OutageAfterConnection, PostsConnectionLostOnceAndEndsOnceWithinTwelveSeconds)
{
    connect();
    // Set after connect(), so the first connection is not affected and only redials get this
    // behaviour.
    connections->onMake = GetParam().redial;
    advanceTo(3s);
    connection().become(ConnectionState::failed, resetError());
    run();
    std::optional<std::chrono::nanoseconds> endedAt;
    while (time.elapsed() < 33s) {
        advance(100ms);
        // Keeps the first end only. The clock moves in 100 ms steps, so the recorded time can be
        // up to 100 ms late. The loop runs on to 33 s to catch a second end.
        if (disconnects > 0 && !endedAt) {
            endedAt = time.elapsed();
        }
    }
    ASSERT_TRUE(endedAt);
    EXPECT_GT(*endedAt - 3s, 10s);
    EXPECT_LE(*endedAt - 3s, 12s);
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(logCount(goneLine), 1);
    EXPECT_EQ(statusCount(connectionLostStatus), 1);

    const auto dials = connections->count();
    advance(10s);
    EXPECT_EQ(connections->count(), dials) << "nothing is redialled once the session is gone";
}

// The hanging case reports no state at all, so it shows that the end of the grace period does not
// depend on a redial failing.
INSTANTIATE_TEST_SUITE_P(
    Lifecycle, OutageAfterConnection,
    ::testing::Values(
        RedialOutage{"EveryRedialIsReset", [](FakeConnection& c) { c.become(ConnectionState::failed, resetError()); }},
        RedialOutage{"EveryRedialWaits", [](FakeConnection& c) { c.become(ConnectionState::waiting, unreachableError()); }},
        RedialOutage{"EveryRedialHangs", [](FakeConnection&) {}}),
    CaseName());

// The pings matter: without them the watchdog would take the silence for a dead connection. Thirty
// seconds is well past the grace period, so an outage not cleared by the reconnection would end
// the session here.
TEST_F(Lifecycle, ReconnectingWithinTheGracePeriodKeepsTheSession)
{
    connect();
    connection().become(ConnectionState::failed, resetError());
    run();
    advance(1s);
    ready();
    for (int second = 0; second < 30; ++second) {
        advance(1s);
        receive(R"({"type":"ping"})");
    }
    EXPECT_EQ(disconnects, 0);
    // connect() cleared the status of the first connection, so the one counted is from the
    // reconnection.
    EXPECT_EQ(statusCount("Connected to Pad"), 1);
}

// --- Refusals ---

enum class DialOutcome { ready, reset, refused };

struct RefusalCase {
    const char* name;
    std::vector<DialOutcome> dials; // how successive dials end, one second apart
    // Whether the refusals, and not the grace period, end the session within the listed dials.
    bool ends;
};

class Refusals : public SenderFixture, public ::testing::WithParamInterface<RefusalCase> {};

// The longest list has six dials and so takes 6 s, less than the 10 s grace period. An end seen
// here can therefore come only from counting refusals.
TEST_P(Refusals, EndTheSessionOnlyWhenThreeInARowFollowAConnection)
{
    make();
    start();
    for (DialOutcome outcome : GetParam().dials) {
        // A ready dial is broken again straight away so that the next dial follows after a second,
        // as for the other outcomes. The run() between the two states lets the session handle
        // ready before the failure.
        if (outcome == DialOutcome::ready) {
            connection().become(ConnectionState::ready);
            run();
            connection().become(ConnectionState::failed, resetError());
        } else {
            connection().become(ConnectionState::failed,
                                outcome == DialOutcome::refused ? refusedError() : resetError());
        }
        run();
        advance(1s);
    }
    const int ended = GetParam().ends ? 1 : 0;
    EXPECT_EQ(disconnects, ended);
    EXPECT_EQ(logCount("dial refused 3x — receiver app is gone, ending session"), ended);
}

using O = DialOutcome;
// In the last case the count goes 1, 2, back to 0 on ready, then 1, 2: four refusals in total but
// never three. In the first case five refusals end nothing, because no connection came before
// them.
INSTANTIATE_TEST_SUITE_P(
    Lifecycle, Refusals,
    ::testing::Values(RefusalCase{"NeverConnected", {O::refused, O::refused, O::refused, O::refused, O::refused}, false},
                      RefusalCase{"ThreeAfterAConnection", {O::ready, O::refused, O::refused, O::refused}, true},
                      // Only a ready connection clears the count; other failures in between do not.
                      RefusalCase{"ResetBetweenRefusals", {O::ready, O::refused, O::refused, O::reset, O::refused}, true},
                      RefusalCase{"ReadyResetsTheCount",
                                  {O::ready, O::refused, O::refused, O::ready, O::refused, O::refused}, false}),
    CaseName());

// The third refusal reports the end but leaves the redial timer working, unlike the end of the
// grace period. Four connections exist by then, a fifth follows one second later, and the end is
// not reported again.
TEST_F(Lifecycle, RedialsGoOnAfterThirdRefusalUntilTheGraceRunsOut)
{
    make();
    start();
    ready();
    connection().become(ConnectionState::failed, resetError());
    run();
    for (int i = 0; i < 3; ++i) {
        advance(1s);
        connection().become(ConnectionState::failed, refusedError());
        run();
    }
    ASSERT_EQ(disconnects, 1);
    const auto dials = connections->count();
    advance(1s);
    EXPECT_EQ(connections->count(), dials + 1);
    EXPECT_EQ(disconnects, 1);
}

// --- Wi-Fi ---

struct WifiFailure {
    const char* name;
    SenderTransport transport;
    ConnectionError error;
    bool pairingFails;
};

class WifiFailures : public SenderFixture, public ::testing::WithParamInterface<WifiFailure> {};

// A TLS error means a rejected key only on the Wi-Fi transport, where it ends even a session that
// never connected. On plain TCP the same error is an ordinary failure and is redialled.
TEST_P(WifiFailures, OnlyARejectedKeyEndsTheSessionWithoutRedial)
{
    const WifiFailure& c = GetParam();
    make(c.transport);
    start();
    connection().become(ConnectionState::failed, c.error);
    run();
    advance(30s);
    if (c.pairingFails) {
        EXPECT_EQ(pairingFailures, 1);
        EXPECT_EQ(disconnects, 1);
        EXPECT_EQ(logCount("wireless authentication failed"), 1);
        EXPECT_EQ(connections->count(), 1u);
    } else {
        EXPECT_EQ(pairingFailures, 0);
        EXPECT_EQ(disconnects, 0);
        EXPECT_GT(connections->count(), 1u);
    }
    // Only the first connection is made to fail. Later dials are left hanging and time out with
    // another log line, so the count stays at one even when there are redials.
    EXPECT_EQ(logCount("connection failed: " + c.error.description), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Lifecycle, WifiFailures,
    ::testing::Values(WifiFailure{"WifiTlsError", wifiTransport(), tlsError(), true},
                      WifiFailure{"WifiRefused", wifiTransport(), refusedError(), false},
                      WifiFailure{"TcpTlsError", tcpTransport(), tlsError(), false}),
    CaseName());

TEST_F(Lifecycle, WifiDialsWithTheKeyForItsCodeAndIdentity)
{
    make(wifiTransport());
    start();
    ASSERT_EQ(connections->count(), 1u);
    EXPECT_THAT(keys->requested, ElementsAre(std::pair<std::string, std::string>{"ABCD-1234", "install-1"}));
    // Stops the test if the dial carries no TLS settings, since the next line reads through them.
    ASSERT_TRUE(connection().tls);
    EXPECT_EQ(connection().tls->identity, "install-1");
    EXPECT_EQ(connection().endpoint, ConnectionEndpoint(HostPort{"192.168.1.20", 9001}));
}

struct Undialable {
    const char* name;
    SenderTransport transport;
    bool keys;
    const char* line;
};

class NothingDialled : public SenderFixture, public ::testing::WithParamInterface<Undialable> {};

// A dial that cannot be attempted is not retried: a retry within the ten seconds would log the
// reason a second time.
TEST_P(NothingDialled, LogsWhyAndDialsNothing)
{
    // The service case leaves key making on, so that a missing key cannot be what prevents its
    // dial.
    keys->makesKeys = GetParam().keys;
    make(GetParam().transport);
    start();
    advance(10s);
    EXPECT_EQ(connections->count(), 0u);
    EXPECT_EQ(logCount(GetParam().line), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Lifecycle, NothingDialled,
    ::testing::Values(Undialable{"WifiWithoutKey", wifiTransport(), false,
                                 "no wireless key could be made for Pad — nothing dialled"},
                      Undialable{"ServiceEndpoint", TcpTransport{ServiceEndpoint{"Living Room"}}, true,
                                 "cannot dial service Living Room: DNS-SD resolving is not available — nothing dialled"}),
    CaseName());

// --- The owner's operations ---

TEST_F(Lifecycle, SwitchTransportDialsAtOnceAndTheGraceRunsFromTheSwitch)
{
    connect();
    advanceTo(3s);
    // Each dial from the switch on fails at once, so the session stays down and the grace period
    // can run out.
    connections->onMake = [](FakeConnection& c) { c.become(ConnectionState::failed, resetError()); };
    sender->switchTransport(tcpTransport("127.0.0.1", 9002));
    run();
    // The transport here is plain TCP: the log line says WiFi for it too.
    EXPECT_EQ(logCount("switching Pad to WiFi"), 1);
    EXPECT_TRUE(connections->at(0).cancelled());
    // The new dial is made without the one-second delay. It has already failed, but its redial is
    // due only at 4 s, so the count is exactly two.
    ASSERT_EQ(connections->count(), 2u);
    EXPECT_EQ(connection().endpoint, ConnectionEndpoint(HostPort{"127.0.0.1", 9002}));

    // Ten seconds after the switch at 3 s is still within the grace period; the end must come by
    // 15 s.
    advanceTo(3s + 10s);
    EXPECT_EQ(disconnects, 0);
    advanceTo(3s + 12s);
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(statusCount(connectionLostStatus), 0) << "the switch already marked the outage";
}

TEST_F(Lifecycle, SwitchToUsbIsLoggedAsUsb)
{
    connect();
    sender->switchTransport(usbTransport());
    run();
    EXPECT_EQ(logCount("switching Pad to USB"), 1);
    EXPECT_EQ(usbmux->calls.size(), 1u);
}

// Unlike a switch of transport, this cancels the connection first and then waits the usual second
// before dialling. As the user asked for it, it is not reported as a lost connection.
TEST_F(Lifecycle, ReconnectNowRedialsOneSecondLaterWithoutConnectionLost)
{
    connect();
    sender->reconnectNow();
    run();
    EXPECT_EQ(logCount("manual reconnect requested"), 1);
    EXPECT_TRUE(connections->at(0).cancelled());
    advance(999ms);
    EXPECT_EQ(connections->count(), 1u);
    advance(1ms);
    EXPECT_EQ(connections->count(), 2u);
    EXPECT_EQ(statusCount(connectionLostStatus), 0);
}

struct Withdrawal {
    const char* name;
    bool connected;
    bool lost;
    bool ends;
};

class ServiceWithdrawn : public SenderFixture, public ::testing::WithParamInterface<Withdrawal> {};

// A withdrawal is ignored while the connection is up, and also before any connection, when
// redialling simply goes on. No time passes after the loss, so the session is down with its redial
// still pending.
TEST_P(ServiceWithdrawn, EndsOnlyASessionThatWasConnectedAndIsDown)
{
    make();
    start();
    if (GetParam().connected) {
        ready();
    }
    if (GetParam().lost) {
        connection().become(ConnectionState::failed, resetError());
        run();
    }
    sender->serviceWithdrawn();
    // Repeated on purpose: the end must be reported once, however often the withdrawal is
    // announced.
    sender->serviceWithdrawn();
    run();
    EXPECT_EQ(disconnects, GetParam().ends ? 1 : 0);
    EXPECT_EQ(logCount("service withdrawn and connection down — receiver app is gone, ending session"),
              GetParam().ends ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, ServiceWithdrawn,
                         ::testing::Values(Withdrawal{"NeverConnected", false, false, false},
                                           Withdrawal{"Connected", true, false, false},
                                           Withdrawal{"ConnectedThenLost", true, true, true}),
                         CaseName());

constexpr std::string_view helloJson = R"({"type":"hello","pixelsWide":1170,"pixelsHigh":2532,"scale":3,"device":"iPhone"})";

TEST_F(Lifecycle, WaitForHelloResumesWithTheFirstHelloOrAtOnceWithTheLatest)
{
    connect();
    waitForHello();
    // The result has two layers: the outer optional is empty while the wait is pending, and the
    // inner value then holds either the hello or an error.
    EXPECT_FALSE(helloResult);
    receive(helloJson);
    ASSERT_TRUE(helloResult);
    ASSERT_TRUE(*helloResult);
    EXPECT_EQ((*helloResult)->pixelsWide, 1170);

    // No further hello is received for this wait, so it has to be answered from the one already
    // kept.
    waitForHello();
    ASSERT_TRUE(helloResult && *helloResult);
    EXPECT_EQ((*helloResult)->device, "iPhone");
}

// The end of the touch goes to the new injector only, so the old one must lift its button when
// replaced. Otherwise the button it pressed would stay down.
TEST_F(Lifecycle, AReplacedInjectorLiftsItsButtonAndTheNewOneGetsTheInput)
{
    connect();
    auto first = std::make_shared<FakeRemoteInput>();
    sender->setInputInjector(first);
    receive(R"({"type":"touch","phase":"began","x":0.5,"y":0.5})");
    auto second = std::make_shared<FakeRemoteInput>();
    sender->setInputInjector(second); // a capture rebuild in the middle of a drag
    run();
    receive(R"({"type":"touch","phase":"ended","x":0.5,"y":0.5})");

    EXPECT_THAT(first->calls, ElementsAre("touch began 0.5 0.5", "lift"));
    EXPECT_THAT(second->calls, ElementsAre("touch ended 0.5 0.5"));
}

TEST_F(Lifecycle, WithLocalCursorTheCursorGoesOutFromCaptureStartUntilStop)
{
    // Set before connect(), because that is where the session is made.
    cursorSource = std::make_shared<FakeCursorSource>();
    connect();
    sessionQueue->async([this] { sender->captureStarted(7, 1920, 1080); });
    run();
    EXPECT_THAT(sent(), ::testing::Contains(R"({"type":"cursor","x":0.5000,"y":0.5000,"v":1})"));

    sender->stop();
    run();
    const auto before = sent().size();
    // Moved so that an unchanged pointer cannot be the reason why nothing more is sent.
    cursorSource->pointer = GlobalPoint{10, 10};
    advance(1s);
    EXPECT_EQ(sent().size(), before);
}

// A cursor source is present and capture has started, so only the preference can hold the messages
// back. Other messages may still go out, hence the search by text in place of an empty list.
TEST_F(Lifecycle, WithoutLocalCursorNoCursorIsSent)
{
    cursorSource = std::make_shared<FakeCursorSource>();
    localCursorPreference = false;
    connect();
    sessionQueue->async([this] { sender->captureStarted(7, 1920, 1080); });
    advance(1s);
    for (const std::string& message : sent()) {
        EXPECT_THAT(message, ::testing::Not(::testing::HasSubstr("cursor")));
    }
}

TEST_F(Lifecycle, StopReleasesEverythingAndFailsTheHelloWait)
{
    withMedia = true;
    connect();
    auto injector = std::make_shared<FakeRemoteInput>();
    sender->setInputInjector(injector);
    // Left pending, so that stop() has a wait to fail. It must finish with a cancellation error
    // and not hang.
    waitForHello();

    sender->stop();
    run();
    ASSERT_TRUE(helloResult);
    ASSERT_FALSE(*helloResult);
    EXPECT_TRUE(isCancellation(helloResult->error()));
    // This injector received no touch, so the lift comes from stopping itself, whether or not a
    // button is down.
    EXPECT_THAT(injector->calls, ElementsAre("lift"));
    EXPECT_EQ(media->stops, 1);
    EXPECT_TRUE(connection().cancelled());

    // Nothing runs for a stopped session: no ticks, no redials, no callbacks.
    connection().deliverMessage(R"({"type":"ping","t":1})");
    // Longer than the redial delay, the dial check, the watchdog limit and the grace period, so a
    // timer that survived the stop would show up in the checks below.
    advance(30s);
    EXPECT_THAT(sent(), IsEmpty());
    EXPECT_EQ(connections->count(), 1u);
    EXPECT_THAT(statuses, IsEmpty());
    EXPECT_EQ(disconnects, 0);
}

// Timers of the first start must not live on beside those of the second. Two seconds hold one
// ping, so a leftover set of ticks would send a second one.
TEST_F(Lifecycle, RestartRunsOneSetOfTicks)
{
    make();
    start();
    sender->stop();
    start();
    ready();
    connection().clearSent();
    advance(2s);
    EXPECT_EQ(sent().size(), 1u) << "one ping per tick";
}

// The connection never becomes ready here: start succeeds once the media is running and does not
// wait for the receiver.
TEST_F(Lifecycle, StartReportsSuccessAfterTheMediaSteps)
{
    withMedia = true;
    make();
    start();
    ASSERT_TRUE(startResult);
    EXPECT_TRUE(*startResult);
    EXPECT_EQ(media->starts, 1);
}

TEST_F(Lifecycle, StartWithoutMediaSaysCaptureIsMissing)
{
    make();
    start();
    ASSERT_TRUE(startResult);
    EXPECT_TRUE(*startResult);
    EXPECT_EQ(logCount("capture is not built yet — the session runs without video"), 1);
}

// --- The receive loop ---

struct Header {
    const char* name;
    Bytes bytes;
    bool reads;
};

// Builds the four-byte big-endian length that goes before each message. The buffer has its full
// size first because the length is written straight into it.
Bytes header(std::uint32_t length)
{
    Bytes out(4);
    writeBigEndian32(length, out.data());
    return out;
}

class ReceiveLoop : public SenderFixture, public ::testing::WithParamInterface<Header> {};

// Accepted lengths run from 1 to 0xFFFFF, which is 1048575 bytes; zero and 0x100000 are refused.
// After a refusal the start of the next message is unknown, so even the well-formed ping that
// follows goes unread.
TEST_P(ReceiveLoop, StopsForGoodOnALengthOutsideTheAcceptedRange)
{
    connect();
    // Early enough that the session has sent no ping of its own, so anything in sent() is the
    // answer to the ping below.
    advanceTo(500ms);
    connection().deliver(GetParam().bytes);
    if (GetParam().reads) {
        // Supplies the whole announced body, or the loop would take the ping as part of it. Spaces
        // are no valid message, which also shows that an unreadable body does not stop the loop.
        connection().deliver(Bytes(readBigEndian32(GetParam().bytes.data()), std::byte{' '}));
    }
    connection().deliverMessage(R"({"type":"ping","t":5})");
    run();
    const bool answered = !sent().empty();
    EXPECT_EQ(answered, GetParam().reads);
    if (!GetParam().reads) {
        // The watchdog finds the silence and redials.
        advanceTo(5999ms);
        // The silence is already longer than 5 s at this point. The line comes only at 6 s because
        // the watchdog looks at its ticks, not at the exact moment the limit passes.
        EXPECT_EQ(logCount("watchdog: nothing from the phone for >5s — reconnecting"), 0);
        advanceTo(6s);
        EXPECT_EQ(logCount("watchdog: nothing from the phone for >5s — reconnecting"), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, ReceiveLoop,
                         ::testing::Values(Header{"Zero", header(0), false},
                                           Header{"OneMebibyte", header(0x100000), false},
                                           Header{"Largest", header(0xFFFFF), true}),
                         CaseName());

// No time passes, so this sees only that reading has ended: the ping arrives after the error and
// gets no answer.
TEST_F(Lifecycle, ReceiveErrorStopsReading)
{
    connect();
    connection().breakReceive(resetError());
    run();
    connection().deliverMessage(R"({"type":"ping","t":5})");
    run();
    EXPECT_THAT(sent(), IsEmpty());
}

} // namespace
} // namespace tarn::testing
