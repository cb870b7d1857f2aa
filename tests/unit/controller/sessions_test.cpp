// Sessions: the gates of startSession, what each callback does, ending, stopping, restarting and
// quitting.
#include "unit/controller/controller_fixture.h"

namespace tarn::testing {
namespace {

using Texts = std::vector<std::string>;

// Nothing here calls startSession: attaching the cable is enough, because automatic connecting is
// on when the preferences are empty. The session ID is the cable's UDID behind the prefix "usb:",
// so "U1" gives "usb:U1".
TEST_F(ControllerTest, ACableSessionGetsItsTransportNameAndSerial)
{
    make();
    attach({cable("U1", "Anna")});
    ASSERT_EQ(sessionIDs(), Texts{"usb:U1"});
    auto listed = session("usb:U1");
    EXPECT_EQ(listed->name, "Anna");
    EXPECT_EQ(listed->status, "Starting\u2026");
    EXPECT_TRUE(listed->onUSB);
    EXPECT_EQ(listed->usbUDID, "U1");
    EXPECT_EQ(listed->transportLabel(), "USB");
    const auto& made = factory->last().parameters;
    // No "port" is stored, so the sender dials the default, 9000.
    EXPECT_EQ(made.transport, SenderTransport(UsbTransport{"U1", 9000}));
    EXPECT_EQ(made.endpointName, "Anna");
    // The serial is worked out from the session ID, not from the name "Anna", so renaming the
    // device leaves it the same.
    EXPECT_EQ(made.displaySerial, displaySerial("usb:U1"));
    EXPECT_FALSE(made.awaitingWake);
    EXPECT_EQ(factory->last().calls, Texts{"start"});
}

TEST_F(ControllerTest, TheManualTargetDialsLoopbackOnly)
{
    struct Case {
        std::string host;
        std::optional<SenderTransport> transport;
    };
    for (const auto& c : {Case{"127.0.0.1", TcpTransport{HostPortEndpoint{"127.0.0.1", 9000}}},
                          Case{"::1", TcpTransport{HostPortEndpoint{"::1", 9000}}}, Case{"192.168.1.20", std::nullopt},
                          Case{"localhost", std::nullopt}}) {
        preferences->values["host"] = c.host;
        // The factory outlives the controller. Without this, last() could return a sender made for
        // the host of an earlier round.
        factory->made.clear();
        make();
        passLaunch();
        if (c.transport) {
            ASSERT_EQ(sessionIDs(), Texts{"usb:first"}) << c.host;
            EXPECT_EQ(factory->last().parameters.transport, *c.transport);
            // Both accepted hosts expect the same number, so the serial does not depend on the
            // address. It is written out as a literal, so a change in how serials are computed
            // fails here, while the cable test calls displaySerial itself and would follow the
            // change.
            EXPECT_EQ(factory->last().parameters.displaySerial, 0x804628D5u);
            EXPECT_EQ(session("usb:first")->name, "Manual (" + c.host + ":9000)");
        } else {
            EXPECT_TRUE(controller->sessions().empty()) << c.host;
        }
        controller->shutdown(std::chrono::seconds(1), [](int) {});
        controller.reset();
    }
}

TEST_F(ControllerTest, AnUnusablePortMakesEveryCableConnectASilentNoOp)
{
    // One text that is no number, one value above the highest port 65535, one negative and one
    // empty.
    for (std::string port : {"abc", "70000", "-5", ""}) {
        preferences->values["port"] = port;
        make();
        attach({cable("U1")});
        // attach has already given the automatic pass its chance. This second try comes from the
        // user, and it must not get past the port check either.
        controller->startSession(ConnectionTarget::usb("U1"), true, false);
        EXPECT_TRUE(controller->sessions().empty()) << port;
        controller.reset();
    }
    // The list is not cleared between rounds, so this covers all four ports: no sender was even
    // constructed, which an empty session list alone would not show.
    EXPECT_TRUE(factory->made.empty());
}

// The automatic pass has already made "usb:U1" when the user asks for the same target. A request
// by hand does not replace a session with the same key, and the single entry in the factory shows
// that no second sender was made and thrown away.
TEST_F(ControllerTest, ASecondSessionWithTheSameKeyIsRefused)
{
    make();
    attach({cable("U1")});
    controller->startSession(ConnectionTarget::usb("U1"), true, false);
    EXPECT_EQ(sessionIDs(), Texts{"usb:U1"});
    EXPECT_EQ(factory->made.size(), 1u);
}

TEST_F(ControllerTest, ConnectingTheCableByHandTakesOverTheWifiSession)
{
    // Pairing has to come first: an unpaired service would open the prompt and leave no Wi-Fi
    // session to take over.
    pair("id-1");
    preferences->values["autostart"] = false; // no migration onto the cable
    make();
    controller->startSession(ConnectionTarget::wifi(browseResult("Anna", "id-1")), true, false);
    // No hello has tied U1 to "id-1" yet. The cable and the service share the name "Anna", and
    // that is what marks them as one device.
    attach({cable("U1", "Anna")});
    ASSERT_EQ(sessionIDs(), Texts{"wifi:Anna"});
    // Kept by itself because last() returns the cable's sender after the takeover, and the stop
    // has to be checked on the old one.
    auto wifi = factory->made.at(0);
    controller->startSession(ConnectionTarget::usb("U1"), true, false);
    EXPECT_EQ(log.count("user chose usb:U1 \u2014 taking over from wifi:Anna"), 1);
    EXPECT_TRUE(wifi->stopped);
    EXPECT_EQ(sessionIDs(), Texts{"usb:U1"});
}

// The same request is made twice and differs only in who asks. An automatic one gives way to the
// running cable session; one from the user stops that session and takes its place.
TEST_F(ControllerTest, ACableSessionOfTheSamePhoneBlocksAnAutomaticWifiSession)
{
    pair("id-1");
    make();
    attach({cable("U1")});
    // The hello gives the cable session the install ID that the service also carries, so the two
    // are known to be the same phone.
    hello("usb:U1", "id-1");
    auto target = ConnectionTarget::wifi(browseResult("Pad", "id-1"));
    controller->startSession(target, false, false);
    EXPECT_EQ(sessionIDs(), Texts{"usb:U1"});
    controller->startSession(target, true, false);
    EXPECT_EQ(log.count("user chose wifi:Pad \u2014 taking over from usb:U1"), 1);
    EXPECT_EQ(sessionIDs(), Texts{"wifi:Pad"});
}

TEST_F(ControllerTest, UnpairedWifiOpensThePromptOnlyForTheUser)
{
    make();
    auto target = ConnectionTarget::wifi(browseResult("Pad", "id-1"));
    // The second argument tells whether the user asked. With false, an unpaired service is passed
    // over without opening the prompt.
    controller->startSession(target, false, false);
    EXPECT_FALSE(controller->pairingTarget());
    // Text left in the field beforehand, so that the empty code checked below proves that opening
    // the prompt clears it.
    controller->setPairingCode("typed");
    controller->startSession(target, true, false);
    EXPECT_EQ(controller->pairingTarget(), target);
    EXPECT_EQ(controller->pairingCode(), "");
    EXPECT_FALSE(controller->pairingError());
    // Opening the prompt takes the place of connecting: the request itself leaves no session
    // behind.
    EXPECT_TRUE(controller->sessions().empty());
}

// The code stored by pair() is looked up by install ID and travels in the transport together with
// the service's endpoint, so the sender needs no access to the pairing store for it.
TEST_F(ControllerTest, APairedWifiSessionDialsTheServiceWithItsCode)
{
    pair("id-1");
    make();
    controller->startSession(ConnectionTarget::wifi(browseResult("Pad", "id-1")), true, false);
    ASSERT_EQ(sessionIDs(), Texts{"wifi:Pad"});
    EXPECT_EQ(factory->last().parameters.transport,
              SenderTransport(WifiTransport{ServiceEndpoint{"Pad", "_tarndisplay._tcp", "local", 1}, std::string(goodCode),
                                            "id-1"}));
    EXPECT_EQ(session("wifi:Pad")->wifiServiceName, "Pad");
    EXPECT_FALSE(session("wifi:Pad")->onUSB);
    EXPECT_EQ(controller->wifiRemembered(), std::set<std::string>{"wifi:Pad"});
    // The controller holds a set but the preferences hold a list of texts, so the remembered
    // services are converted on writing and again on reading.
    EXPECT_EQ(std::get<Texts>(preferences->values.at("wifiRemembered")), Texts{"wifi:Pad"});
}

TEST_F(ControllerTest, StatusAndStatsReachTheListedSession)
{
    make();
    attach({cable("U1")});
    auto& sender = senderOf("usb:U1");
    sender.callbacks.onStatus("Mirroring to iPad (1920\u00D71080)");
    sender.callbacks.onStats(120, 8.5);
    EXPECT_EQ(session("usb:U1")->status, "Mirroring to iPad (1920\u00D71080)");
    EXPECT_EQ(session("usb:U1")->framesSent, 120);
    EXPECT_EQ(session("usb:U1")->mbps, 8.5);
    EXPECT_EQ(log.count("status[usb:U1]: Mirroring to iPad (1920\u00D71080)"), 1);
    // After its end a late status is still logged, and changes nothing.
    controller->endSession(session("usb:U1"));
    sender.callbacks.onStatus("late");
    EXPECT_EQ(log.count("status[usb:U1]: late"), 1);
}

TEST_F(ControllerTest, AHelloOverTheCableRemembersTheInstallID)
{
    make();
    attach({cable("U1")});
    // The cable itself only supplies a UDID. The install ID arrives with the hello, and from then
    // on the controller can map one to the other.
    hello("usb:U1", "id-1", "iPad13,4");
    EXPECT_EQ(session("usb:U1")->deviceID, "id-1");
    EXPECT_EQ(session("usb:U1")->deviceKind, "iPad13,4");
    EXPECT_EQ(controller->installIDByUDID(), (std::map<std::string, std::string>{{"U1", "id-1"}}));
    using Map = std::map<std::string, std::string>;
    // Written as soon as the hello arrives, not at shutdown, so the next controller made from
    // these preferences knows the phone before it speaks.
    EXPECT_EQ(std::get<Map>(preferences->values.at("installIDByUDID")), (Map{{"U1", "id-1"}}));
    // From now on a service of the same phone under another name is the same phone.
    EXPECT_TRUE(controller->serviceMatchesUSBDevice(browseResult("Other", "id-1"), cable("U1")));
}

TEST_F(ControllerTest, EndingCallbacksLogAndEndTheSession)
{
    struct Case {
        const char* name;
        std::function<void(SessionCallbacks&)> fire;
        std::string line;
    };
    for (const auto& c : {Case{"disconnected", [](auto& cb) { cb.onDisconnected(); },
                               "device disconnected \u2014 session usb:U1 stopped"},
                          Case{"closed", [](auto& cb) { cb.onPeerClosed(); },
                               "session usb:U1 closed by the receiver \u2014 ending"}}) {
        // A "usb:U1" left in this set by an earlier round would keep the new controller from
        // connecting the cable, and the round would have no session to end.
        preferences->values.erase("usbDisabled");
        make();
        attach({cable("U1")});
        auto sender = factory->made.back();
        c.fire(sender->callbacks);
        // The ending need not be complete when the callback returns, so queued work runs before
        // the checks.
        time.runUntilIdle();
        EXPECT_TRUE(controller->sessions().empty()) << c.name;
        EXPECT_TRUE(sender->stopped) << c.name;
        EXPECT_EQ(log.count(c.line), 1) << c.name;
        // A late second report does nothing.
        c.fire(sender->callbacks);
        controller.reset();
        // Whatever the late report left in the queue runs now, with the controller already
        // destroyed, and does not spill into the next round.
        time.runUntilIdle();
    }
}

// Falling asleep replaces the session with a new one under the same ID. The old sender's callbacks
// can still fire after that, so a report must be matched to the session record it came from: a
// lookup by ID would find the newer session and end or restart that one.
TEST_F(ControllerTest, AReportFromAnEndedSessionLeavesANewerOneWithTheSameIDAlone)
{
    struct Case {
        const char* name;
        std::function<void(SessionCallbacks&)> fire;
    };
    for (const auto& c : {Case{"disconnected", [](auto& cb) { cb.onDisconnected(); }},
                          Case{"closed", [](auto& cb) { cb.onPeerClosed(); }},
                          Case{"sleeping", [](auto& cb) { cb.onPeerSleeping(); }}}) {
        // Something still holds the ended session's record when its report runs (its start task
        // waiting for a slow start, a row of the window).
        make();
        attach({cable("U1")});
        auto first = factory->made.back();
        // Not read again. Holding it keeps the old record alive for the whole round, so a report
        // cannot be dropped merely because its record is gone.
        auto ended = session("usb:U1");
        first->callbacks.onPeerSleeping();
        time.runUntilIdle();
        ASSERT_EQ(sessionIDs(), Texts{"usb:U1"});
        auto newer = session("usb:U1");
        // Counted after the replacement exists, so a further sender made by the late report would
        // show, as when a second "sleeping" starts one more session.
        const auto made = factory->made.size();
        c.fire(first->callbacks);
        time.runUntilIdle();
        // Compares the records themselves, since the ID is the same for the old and the new
        // session.
        EXPECT_EQ(session("usb:U1"), newer) << c.name;
        EXPECT_FALSE(factory->made.back()->stopped) << c.name;
        EXPECT_EQ(factory->made.size(), made) << c.name;
        controller.reset();
        factory->made.clear();
        time.runUntilIdle();
    }
}

// The session is not paused but replaced: the first sender is stopped and a second one is made for
// the same cable with awaitingWake set. An ordinary start leaves that flag false.
TEST_F(ControllerTest, ASleepingReceiverGetsANewSessionThatAwaitsTheWake)
{
    make();
    attach({cable("U1")});
    auto first = factory->made.back();
    first->callbacks.onPeerSleeping();
    time.runUntilIdle();
    EXPECT_EQ(log.count("session usb:U1 asleep \u2014 display down, waiting for wake"), 1);
    EXPECT_TRUE(first->stopped);
    ASSERT_EQ(factory->made.size(), 2u);
    EXPECT_TRUE(factory->last().parameters.awaitingWake);
    EXPECT_EQ(sessionIDs(), Texts{"usb:U1"});
    EXPECT_EQ(session("usb:U1")->status, "Starting\u2026");
}

// The request arrives on one cable but applies to the whole controller, so U2 is restarted too.
// The starting mode is extend, which makes mirror a real change.
TEST_F(ControllerTest, AModeRequestSwitchesEverySessionOnlyFromAListedSession)
{
    make();
    attach({cable("U1"), cable("U2")});
    auto first = factory->made.at(0);
    first->callbacks.onModeRequest(CaptureMode::mirror);
    time.runUntilIdle();
    EXPECT_EQ(log.count("paired device requested display mode: mirror"), 1);
    EXPECT_EQ(controller->mode(), CaptureMode::mirror);
    // Two senders for the two cables plus one replacement for each make four. Indexes 0 and 1 are
    // the stopped ones, 2 and 3 the new ones, in the same list order.
    ASSERT_EQ(factory->made.size(), 4u);
    EXPECT_TRUE(factory->made[1]->stopped);
    EXPECT_EQ(factory->made[2]->parameters.mode, CaptureMode::mirror);
    EXPECT_EQ(sessionIDs(), (Texts{"usb:U1", "usb:U2"}));
    // The stopped session's late request is ignored.
    first->callbacks.onModeRequest(CaptureMode::extend);
    EXPECT_EQ(controller->mode(), CaptureMode::mirror);
}

TEST_F(ControllerTest, APairingFailureReopensThePromptForWifiOnly)
{
    pair("id-1");
    make();
    attach({cable("U1")});
    // A pairing code plays no part in the prompt for a cable, so this failure must leave it
    // closed.
    senderOf("usb:U1").callbacks.onPairingFailure();
    EXPECT_FALSE(controller->pairingTarget());

    auto target = ConnectionTarget::wifi(browseResult("Pad", "id-1"));
    controller->startSession(target, true, false);
    // Fills the field so that the check below can tell a cleared code from one that was never set.
    controller->setPairingCode("typed");
    senderOf("wifi:Pad").callbacks.onPairingFailure();
    EXPECT_EQ(controller->pairingTarget(), target);
    EXPECT_EQ(controller->pairingCode(), "");
    EXPECT_EQ(controller->pairingError(), PairingErrors::codeMismatch);
    EXPECT_TRUE(session("wifi:Pad")) << "the session is not ended";
}

TEST_F(ControllerTest, AFailedStartStaysListedAndACancelledOneIsQuiet)
{
    // Starts stay pending until finishStart is called, so each session can be given its own
    // outcome.
    factory->startsWait = true;
    make();
    attach({cable("U1"), cable("U2")});
    factory->made[0]->finishStart(std::make_error_code(std::errc::no_such_device));
    factory->made[1]->finishStart(cancellationError());
    time.runUntilIdle();
    // The wording comes from the standard library and can differ between systems, so it is asked
    // for and not written out.
    auto message = std::make_error_code(std::errc::no_such_device).message();
    EXPECT_EQ(session("usb:U1")->status, "Failed: " + message);
    // A code made from std::errc belongs to the category named "generic", and no_such_device has
    // the value 19 on Linux. Both end up in the log line.
    EXPECT_EQ(log.count("sender failed to start: Error Domain=generic Code=19 \"" + message + "\""), 1);
    // A cancelled start is no failure to the user: the status keeps the text it had before.
    EXPECT_EQ(session("usb:U2")->status, "Starting\u2026");
}

// The two sets work in opposite directions. Stopping adds the cable to usbDisabled, so it does not
// connect by itself again, and takes the service out of wifiRemembered. A later start by hand
// removes the cable from the first set.
TEST_F(ControllerTest, UserStopsUpdateTheRememberedAndDisabledSets)
{
    pair("id-1");
    make();
    browse({browseResult("Pad", "id-1")});
    attach({cable("U1", "Anna")});
    controller->startSession(ConnectionTarget::wifi(browseResult("Pad", "id-1")), true, false);
    ASSERT_EQ(controller->wifiRemembered(), std::set<std::string>{"wifi:Pad"});

    controller->stopAllSessions();
    EXPECT_TRUE(controller->sessions().empty());
    EXPECT_EQ(controller->usbDisabled(), std::set<std::string>{"usb:U1"});
    EXPECT_TRUE(controller->wifiRemembered().empty());
    EXPECT_EQ(std::get<Texts>(preferences->values.at("usbDisabled")), Texts{"usb:U1"});

    // Connecting the cable by hand enables it again.
    controller->startSession(ConnectionTarget::usb("U1"), true, false);
    EXPECT_TRUE(controller->usbDisabled().empty());
    // attach takes the whole list of cables now present, so U1 is repeated to keep it plugged in.
    // It keeps its one session while U2 gets a new one.
    attach({cable("U1", "Anna"), cable("U2")});
    EXPECT_EQ(sessionIDs(), (Texts{"usb:U1", "usb:U2"}));
}

TEST_F(ControllerTest, RestartRecreatesEachSessionOnItsCurrentTransport)
{
    pair("id-1");
    make();
    attach({cable("U1", "Anna")});
    // The install ID links the cable to the service, whose name differs from the cable's. The
    // failover below needs that link.
    hello("usb:U1", "id-1");
    browse({browseResult("Anna's iPad", "id-1")});
    attach({}); // fails over to Wi-Fi
    // After the failover the session runs over Wi-Fi but still has its old ID, "usb:U1". Only the
    // restart gives it a new key.
    ASSERT_FALSE(session("usb:U1")->onUSB);
    controller->restartAllSessions();
    time.runUntilIdle();
    // Back as a Wi-Fi session under the key of its service.
    EXPECT_EQ(sessionIDs(), Texts{"wifi:Anna's iPad"});
    EXPECT_TRUE(factory->made.at(0)->stopped);
}

TEST_F(ControllerTest, ShutdownStopsInListOrderAndBoundsEachTeardown)
{
    // Each stopped sender now reports its teardown only when tornDown() is called, which lets the
    // test hold the first and leave the second hanging.
    factory->holdTeardowns = true;
    make();
    attach({cable("U1"), cable("U2")});
    // Stays empty until the completion runs, so "not finished yet" cannot be mistaken for a count
    // of 0.
    std::optional<int> late;
    controller->shutdown(std::chrono::seconds(2), [&](int count) { late = count; });
    time.runUntilIdle();
    // The list is emptied at once, while the first teardown is still pending.
    EXPECT_TRUE(controller->sessions().empty());
    ASSERT_TRUE(factory->made[0]->stopped);
    EXPECT_FALSE(factory->made[1]->stopped) << "the next waits for the first teardown";

    factory->made[0]->tornDown();
    time.runUntilIdle();
    EXPECT_TRUE(factory->made[1]->stopped);
    // U1 is done but U2 has only just been told to stop, so the completion must still wait.
    EXPECT_FALSE(late);

    // A cable that arrives meanwhile gets no session.
    attach({cable("U1"), cable("U2"), cable("U3")});
    EXPECT_TRUE(controller->sessions().empty());

    // The second one hangs: the bound lets the program go on.
    time.advance(std::chrono::milliseconds(1999));
    EXPECT_FALSE(late);
    time.advance(std::chrono::milliseconds(1));
    // The count is the number of teardowns that missed their bound: U1 finished in time and U2 did
    // not, which gives 1.
    EXPECT_EQ(late, 1);
    // No sender was made for U3 either, not just no listed session.
    EXPECT_EQ(factory->made.size(), 2u);
}

} // namespace
} // namespace tarn::testing
