// The dialler alone, on virtual time: what it reports to its session, and when.

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_browser_receivers.h"
#include "session/dialler.h"
#include "unit/session/sender_fixture.h"

namespace tarn::testing {
namespace {

using namespace std::chrono_literals;
using testing::PrintTo;
using ::testing::ElementsAre;

// Written as the recording owner stores it, with "status: " in front of the text the dialler
// reports.
constexpr std::string_view connectionLost = "status: Connection lost — retrying for 10s…";

// Records every report as one line.
class RecordingDiallerOwner final : public DiallerOwner {
public:
    // The session never counts as stopped here, so tests can see the redials that follow even a
    // report that the receiver is gone.
    bool isStopped() const override { return false; }
    void reportStatus(std::string text) override { events.push_back("status: " + text); }
    void connectionReady(std::shared_ptr<Connection>) override { events.emplace_back("ready"); }
    void connectionDown() override { events.emplace_back("down"); }
    void pairingFailed() override { events.emplace_back("pairing failed"); }
    void receiverGone(std::string_view logLine) override { events.push_back("gone: " + std::string(logLine)); }

    std::vector<std::string> events;
};

// Answers each resolve when the test says so, on the queue the dialler gave.
class FakeServiceResolver final : public ServiceResolver {
public:
    // Requests are kept after being answered, so a test can answer them out of order, late, or a
    // second time.
    struct Request {
        DnsSdService service;
        std::shared_ptr<Queue> queue;
        Handler done;
    };

    void resolve(const DnsSdService& service, std::shared_ptr<Queue> queue, Handler done) override
    {
        requests.push_back({service, std::move(queue), std::move(done)});
    }
    // Answers request `index`, as the backend would, on its queue.
    void answer(std::size_t index, tl::expected<HostPort, std::string> result)
    {
        auto& request = requests.at(index);
        // The handler is copied and not moved out, which is what allows a second answer to the
        // same request. The answer is queued, so it takes effect only when the test runs the
        // queue.
        request.queue->async([done = request.done, result] { done(result); });
    }

    std::vector<Request> requests;
};

class DiallerTest : public ::testing::Test {
protected:
    // Lets go of the USB dials a test left unanswered and runs what that queues while the other
    // members still exist.
    ~DiallerTest() override
    {
        usbmux->abandonUnanswered();
        run();
    }

    void make(SenderTransport transport = tcpTransport())
    {
        // The ports are copied into the dialler here, so a test that wants one missing must clear
        // it before calling make().
        dialler = std::make_shared<Dialler>(
            Dialler::Setup{queue, &time.clock(), {connections, usbmux, keys, resolver, pages}, "Pad",
                           std::move(transport), false},
            owner);
    }
    // Runs `work` on the session's queue, as the session calls the dialler, then what is due.
    void onQueue(std::function<void(Dialler&)> work)
    {
        // The work holds its own reference to the dialler and runs on the session's queue,
        // followed by everything it queued for the same instant.
        queue->async([dialler = dialler, work = std::move(work)] { work(*dialler); });
        run();
    }
    void run() { time.runUntilIdle(); }
    FakeConnection& connection() { return connections->last(); }
    void ready()
    {
        connection().become(ConnectionState::ready);
        run();
    }
    // A connection that is already established, as a USB dial or an arriving page hands it over,
    // in contrast to the factory's connections, which the test must bring to ready.
    std::shared_ptr<FakeConnection> tunnel()
    {
        auto made = std::make_shared<FakeConnection>(*queue, UnixPath{"/var/run/usbmuxd"}, std::nullopt);
        made->establish();
        return made;
    }
    // The wall time at the given distance from the start of the test: now minus elapsed is the
    // start, so at(3s) names the same instant whenever it is asked.
    WallTime at(std::chrono::nanoseconds elapsed) { return time.clock().now() - time.elapsed() + elapsed; }

    VirtualTime time;
    LogCapture log{time};
    std::shared_ptr<Queue> queue = time.makeQueue("sender.video");
    std::shared_ptr<FakeConnectionFactory> connections = std::make_shared<FakeConnectionFactory>();
    std::shared_ptr<FakeUsbmuxDialer> usbmux = std::make_shared<FakeUsbmuxDialer>();
    std::shared_ptr<FakeWirelessKeys> keys = std::make_shared<FakeWirelessKeys>();
    std::shared_ptr<FakeServiceResolver> resolver = std::make_shared<FakeServiceResolver>();
    std::shared_ptr<RecordingDiallerOwner> owner = std::make_shared<RecordingDiallerOwner>();
    std::shared_ptr<test::FakeBrowserReceivers> pages = std::make_shared<test::FakeBrowserReceivers>();
    std::shared_ptr<Dialler> dialler;
};

// --- connectionDown pairs with connectionReady: the session's video path depends on it ---

struct Ending {
    const char* name;
    // Runs on the session's queue.
    std::function<void(FakeConnection& current, Dialler& dialler)> end;
    std::vector<std::string> events; // reported from the end on
    // Counts the first dial too: 1 means that nothing was redialled, 2 that a new connection was
    // tried.
    std::size_t dialsASecondLater;
};

class ReadyConnectionEnds : public DiallerTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(ReadyConnectionEnds, WithOneDownAndNothingFromItsLateEvents)
{
    make();
    onQueue([](Dialler& d) { d.dial(); });
    ready();
    // Drops what was reported up to ready, so the comparison covers only the ending.
    owner->events.clear();

    onQueue([this](Dialler& d) { GetParam().end(connection(), d); });
    run(); // the old connection's own cancellation event comes late
    // Exactly one "down" for each "ready", however the connection ended; a second one from the
    // late cancellation event would break the pairing.
    EXPECT_EQ(owner->events, GetParam().events);
    EXPECT_FALSE(dialler->isReady());
    EXPECT_EQ(dialler->readyConnection(), nullptr);

    owner->events.clear();
    time.advance(1s);
    ASSERT_EQ(connections->count(), GetParam().dialsASecondLater);
    // Where there was a redial, its connection must be reported ready in its own right, so the old
    // ending has left nothing behind that blocks it.
    if (connections->count() > 1) {
        ready();
        EXPECT_THAT(owner->events, ElementsAre("ready"));
    }
}

// A failed or waiting connection counts as lost and is redialled after a second. A redial asked
// for by the owner or a switch of transport also gives a second dial, but reports no lost
// connection. A drop or a cancellation from outside leaves it at one dial.
INSTANTIATE_TEST_SUITE_P(
    Dialler, ReadyConnectionEnds,
    ::testing::Values(
        Ending{"Fails",
               [](FakeConnection& c, Dialler&) { c.become(ConnectionState::failed, resetError()); },
               {"down", std::string(connectionLost)},
               2},
        Ending{"Waits",
               [](FakeConnection& c, Dialler&) { c.become(ConnectionState::waiting, unreachableError()); },
               {"down", "status: Waiting for receiver at Pad…", std::string(connectionLost)},
               2},
        Ending{"IsCancelledFromOutside",
               [](FakeConnection& c, Dialler&) { c.become(ConnectionState::cancelled); },
               {"down"},
               1},
        Ending{"IsDropped", [](FakeConnection&, Dialler& d) { d.drop(); }, {"down"}, 1},
        Ending{"IsRedialledAtTheOwnersRequest",
               [](FakeConnection&, Dialler& d) { d.reconnectNow(); },
               {"down"},
               2},
        Ending{"IsReplacedByATransportSwitch",
               [](FakeConnection&, Dialler& d) { d.switchTransport(tcpTransport("127.0.0.1", 9002)); },
               {"down"},
               2 /* dialled at once */}),
    CaseName());

// --- the five-second dial check ---

TEST_F(DiallerTest, DialCheckOnlyJudgesTheLatestDial)
{
    make();
    onQueue([](Dialler& d) { d.dial(); });
    // The first dial's check is due at 5 s. The switch at 4.5 s starts a second dial, whose check
    // is due at 9.5 s, so the next advance ends 1 ms short of it at 9.499 s.
    time.advance(4500ms);
    onQueue([](Dialler& d) { d.switchTransport(tcpTransport("127.0.0.1", 9002)); });
    time.advance(4999ms); // past the first dial's check, not yet the second's
    EXPECT_EQ(log.count("dial timed out in preparing — redialing"), 0);
    EXPECT_EQ(connections->count(), 2u);
    EXPECT_FALSE(connection().cancelled());
    time.advance(1ms);
    EXPECT_EQ(log.count("dial timed out in preparing — redialing"), 1);
    EXPECT_TRUE(connection().cancelled());
}

// --- USB refusals ---

TEST_F(DiallerTest, UsbRefusalsEndTheSessionOnlyWhenThreeFollowAConnection)
{
    constexpr std::string_view refusedStatus = "status: 已找到设备，请在设备上打开 Tarn Display…";
    constexpr std::string_view goneLine = "gone: dial refused 3x — receiver app is gone, ending session";
    make(usbTransport());
    onQueue([](Dialler& d) { d.dial(); });
    // Four refusals before any connection, one more than the limit, and still no end of the
    // session: the receiver may simply not have been opened yet. The second between them lets the
    // next dial go out.
    for (std::size_t dial = 0; dial < 4; ++dial) {
        usbmux->fail(dial, UsbmuxDialer::Failure::refused());
        run();
        time.advance(1s);
    }
    EXPECT_EQ(std::count(owner->events.begin(), owner->events.end(), refusedStatus), 4);
    // The fifth dial connects and then fails. From now on refusals count, because the receiver has
    // been there before.
    auto link = tunnel();
    usbmux->succeed(4, link);
    run();
    link->become(ConnectionState::failed, resetError());
    run();
    owner->events.clear();
    for (std::size_t dial = 5; dial < 8; ++dial) {
        // The redial comes a second after the last failure, so time passes before the refusal and
        // not after it. The dials refused are the sixth to the eighth.
        time.advance(1s);
        usbmux->fail(dial, UsbmuxDialer::Failure::refused());
        run();
    }
    // The third refusal reports the receiver as gone before it reports its status.
    EXPECT_THAT(owner->events, ElementsAre(refusedStatus, refusedStatus, goneLine, refusedStatus));
    time.advance(1s);
    EXPECT_EQ(usbmux->calls.size(), 9u) << "the dialler redials until the session stops";
}

// --- the outage the watchdog watches ---

TEST_F(DiallerTest, OutageRunsFromTheFirstLossOrASwitchUntilReady)
{
    // By the clock: lost before any connection at 0 s, ready at 1 s, lost at 3 s, redials failing
    // at 4, 5 and 6 s, ready at 7 s, switched at 8 s. The outage is expected to start at 3 s and
    // then at 8 s.
    make();
    onQueue([](Dialler& d) { d.dial(); });
    connection().become(ConnectionState::failed, resetError());
    run();
    time.advance(1s);
    EXPECT_EQ(dialler->outageSince(), std::nullopt) << "before the first connection nothing is an outage";

    ready();
    EXPECT_EQ(dialler->outageSince(), std::nullopt);
    time.advance(2s);
    connection().become(ConnectionState::failed, resetError());
    run();
    for (int redial = 0; redial < 3; ++redial) {
        time.advance(1s);
        connection().become(ConnectionState::failed, resetError());
        run();
    }
    EXPECT_EQ(dialler->outageSince(), at(3s)) << "redials do not move the start of the outage";

    time.advance(1s);
    ready();
    EXPECT_EQ(dialler->outageSince(), std::nullopt);
    time.advance(1s);
    // A switch takes down a working connection, so it starts an outage by itself, without any
    // connection having failed.
    onQueue([](Dialler& d) { d.switchTransport(tcpTransport("127.0.0.1", 9002)); });
    EXPECT_EQ(dialler->outageSince(), at(8s));
    EXPECT_EQ(owner->events.back(), "down");
}

// --- DNS-SD service endpoints: resolved at every dial ---

SenderTransport serviceTransport()
{
    // The last value is the identity expected in the TLS settings of the connection that is
    // dialled.
    return WifiTransport{ServiceEndpoint{"Anna's iPad", "_tarndisplay._tcp", "local", 3}, "ABCD-1234", "install-1"};
}

TEST_F(DiallerTest, AServiceIsResolvedAfreshAtEveryDialAndItsAddressDialled)
{
    make(serviceTransport());
    onQueue([](Dialler& d) { d.dial(); });
    ASSERT_EQ(resolver->requests.size(), 1u);
    EXPECT_EQ(resolver->requests[0].service, (DnsSdService{"Anna's iPad", "_tarndisplay._tcp", "local", 3}));
    // Resolving is a step of the dial: the connection is made only from the answer, with the
    // address in it.
    EXPECT_EQ(connections->count(), 0u) << "nothing is dialled before the address is known";

    resolver->answer(0, HostPort{"192.168.1.20", 9001});
    run();
    ASSERT_EQ(connections->count(), 1u);
    EXPECT_EQ(connection().endpoint, ConnectionEndpoint(HostPort{"192.168.1.20", 9001}));
    ASSERT_TRUE(connection().tls.has_value());
    EXPECT_EQ(connection().tls->identity, "install-1");
    ready();
    EXPECT_EQ(owner->events.back(), "ready");

    // The receiver restarts on another port: the redial resolves again and finds it there.
    connection().become(ConnectionState::failed, resetError());
    run();
    time.advance(1s);
    // The address of the last dial is not kept: a second request shows that the redial starts
    // again from the service's name.
    ASSERT_EQ(resolver->requests.size(), 2u);
    resolver->answer(1, HostPort{"192.168.1.20", 9555});
    run();
    ASSERT_EQ(connections->count(), 2u);
    EXPECT_EQ(connection().endpoint, ConnectionEndpoint(HostPort{"192.168.1.20", 9555}));
}

TEST_F(DiallerTest, AFailedResolveIsAFailedDialAndIsRedialledASecondLater)
{
    make(serviceTransport());
    onQueue([](Dialler& d) { d.dial(); });
    // No connection exists at this point, so the redial has to come from the failed resolve
    // itself.
    resolver->answer(0, tl::make_unexpected(std::string("resolving timed out")));
    run();
    EXPECT_EQ(connections->count(), 0u);
    EXPECT_EQ(log.count("could not resolve service Anna's iPad: resolving timed out — redialing"), 1);
    // The two advances pin the delay down to the millisecond: nothing at 999 ms, the next resolve
    // at 1000 ms.
    time.advance(999ms);
    EXPECT_EQ(resolver->requests.size(), 1u);
    time.advance(1ms);
    ASSERT_EQ(resolver->requests.size(), 2u);
    resolver->answer(1, HostPort{"192.168.1.20", 9001});
    run();
    EXPECT_EQ(connections->count(), 1u);
}

TEST_F(DiallerTest, TheAnswerToAResolveThatANewerDialOvertookIsIgnored)
{
    make(serviceTransport());
    onQueue([](Dialler& d) { d.dial(); });
    // Switching to an equal transport is still a new dial, with a resolve of its own.
    onQueue([](Dialler& d) { d.switchTransport(serviceTransport()); });
    ASSERT_EQ(resolver->requests.size(), 2u);
    // The two answers differ only in their port, so the endpoint dialled shows which one was used.
    resolver->answer(0, HostPort{"192.168.1.20", 1111});
    run();
    EXPECT_EQ(connections->count(), 0u);
    resolver->answer(1, HostPort{"192.168.1.20", 2222});
    run();
    ASSERT_EQ(connections->count(), 1u);
    EXPECT_EQ(connection().endpoint, ConnectionEndpoint(HostPort{"192.168.1.20", 2222}));

    // A failure that arrives late is stale too: no redial comes of it.
    resolver->answer(0, tl::make_unexpected(std::string("late")));
    // Longer than the one-second redial delay, so a redial caused by the stale failure would have
    // shown up as a third request.
    time.advance(2s);
    EXPECT_EQ(resolver->requests.size(), 2u);
    EXPECT_EQ(log.count("could not resolve service Anna's iPad: late — redialing"), 0);
}

// --- browser pages: the page dials the sender, the session waits for it ---

TEST_F(DiallerTest, ABrowserSessionWaitsForItsPageAndWaitsAgainAfterALoss)
{
    make(BrowserTransport{"p1"});
    onQueue([](Dialler& d) { d.dial(); });
    EXPECT_TRUE(pages->waiting("p1"));
    EXPECT_THAT(owner->events, ElementsAre("status: Waiting for receiver at Pad…"));
    // Far beyond the five seconds after which an ordinary dial is judged; the waiting status is
    // not repeated either.
    time.advance(30s);
    EXPECT_EQ(connections->count(), 0u) << "nothing is dialled, and a wait has no dial check";
    EXPECT_EQ(owner->events.size(), 1u);

    // The page's connection comes from outside, but from its arrival on it is reported ready and
    // down like a dialled one.
    auto page = tunnel();
    pages->arrive("p1", page);
    run();
    EXPECT_TRUE(dialler->isReady());
    EXPECT_EQ(owner->events.back(), "ready");

    page->become(ConnectionState::failed, resetError());
    run();
    EXPECT_EQ(log.count("page connection failed: Connection reset by peer"), 1);
    EXPECT_THAT(owner->events, ElementsAre("status: Waiting for receiver at Pad…", "ready", "down", connectionLost));
    EXPECT_FALSE(pages->waiting("p1")) << "the new wait starts a second later";
    time.advance(1s);
    EXPECT_TRUE(pages->waiting("p1"));
    // The outage starts with the loss at 30 s and not with the new wait at 31 s.
    EXPECT_EQ(dialler->outageSince(), at(30s)) << "the watchdog ends a page that does not come back";

    auto again = tunnel();
    pages->arrive("p1", again);
    run();
    EXPECT_TRUE(dialler->isReady());
    EXPECT_EQ(dialler->outageSince(), std::nullopt);
}

TEST_F(DiallerTest, AWaitForAPageIsWithdrawnWhenTheSessionDropsOrSwitches)
{
    make(BrowserTransport{"p1"});
    onQueue([](Dialler& d) { d.dial(); });
    ASSERT_TRUE(pages->waiting("p1"));
    onQueue([](Dialler& d) { d.drop(); });
    EXPECT_FALSE(pages->waiting("p1"));

    // The drop has withdrawn the first wait, so a new one is started for the switch to withdraw.
    onQueue([](Dialler& d) { d.dial(); });
    onQueue([](Dialler& d) { d.switchTransport(tcpTransport()); });
    EXPECT_FALSE(pages->waiting("p1"));
    EXPECT_EQ(log.count("switching Pad to WiFi"), 1);
    // The one connection is the TCP dial made by the switch; the waits themselves dial nothing.
    EXPECT_EQ(connections->count(), 1u);
}

TEST_F(DiallerTest, ABrowserTransportWithoutTheServerDialsNothing)
{
    // Must come before make(), which copies the pointer into the dialler.
    pages = nullptr;
    make(BrowserTransport{"p1"});
    onQueue([](Dialler& d) { d.dial(); });
    EXPECT_EQ(log.count("cannot wait for page Pad: browser receivers are off — nothing dialled"), 1);
    // Not even a waiting status is reported, since there is nothing that could bring the page;
    // only the log tells of it.
    EXPECT_TRUE(owner->events.empty());
}

} // namespace
} // namespace tarn::testing
