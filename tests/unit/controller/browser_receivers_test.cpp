// Browser receivers: the switch and its port, the pairing token, and one session per page.
#include "unit/controller/controller_fixture.h"

namespace tarn::testing {
namespace {

using Texts = std::vector<std::string>;

// The service and account under which the tests expect the controller to keep its pairing token.
// The literals must match the controller's own, since the tests look the item up by this exact
// pair.
const test::FakeSecretStore::Key tokenKey{"org.tarndisplay.TarnDisplay.browser", "pairing-token"};

// Three runs of one program are played on the same fixture: `preferences` and `secrets` outlive
// each controller and carry the port and token over, while the fake server is replaced so that
// `starts` counts from zero in each run.
TEST_F(ControllerTest, BrowserReceiversAreOffUntilTurnedOnAndThenKeepTheirPortAndToken)
{
    make();
    EXPECT_FALSE(controller->browserReceiversEnabled());
    EXPECT_TRUE(browserServer->starts.empty());
    EXPECT_FALSE(controller->browserAddress());

    // The first start takes the usual port when it is free, and keeps the port it got.
    browserServer->busyPorts = {47413};
    controller->setBrowserReceiversEnabled(true);
    // Two attempts: 47413 is busy, so the controller tries again with port 0, which leaves the
    // choice to the server. The port it then got, 40001, is what gets stored, not the 0 that was
    // asked for.
    ASSERT_EQ(browserServer->starts.size(), 2u);
    EXPECT_EQ(browserServer->starts[0].port, 47413);
    EXPECT_EQ(browserServer->starts[1].port, 0);
    ASSERT_TRUE(controller->browserAddress());
    EXPECT_EQ(controller->browserAddress()->port, 40001);
    EXPECT_EQ(std::get<bool>(preferences->values.at("browserReceivers")), true);
    EXPECT_EQ(std::get<std::string>(preferences->values.at("browserPort")), "40001");
    ASSERT_TRUE(secrets->items.contains(tokenKey));
    const auto token = secrets->items.at(tokenKey).secret;
    EXPECT_EQ(browserServer->starts[1].token, token);

    // The next run starts by itself on the kept port with the kept token.
    controller->shutdown(std::chrono::seconds(1), [](int) {});
    // The old controller has to be shut down and released before the fake is replaced, because
    // make() hands the new one the server that `browserServer` points to at that moment.
    controller.reset();
    browserServer = std::make_shared<test::FakeBrowserReceivers>();
    make();
    ASSERT_EQ(browserServer->starts.size(), 1u);
    EXPECT_EQ(browserServer->starts[0].port, 40001);
    EXPECT_EQ(browserServer->starts[0].token, token);

    // A kept port that is taken now is not silently swapped for another: pages know this one.
    controller->shutdown(std::chrono::seconds(1), [](int) {});
    controller.reset();
    browserServer = std::make_shared<test::FakeBrowserReceivers>();
    browserServer->busyPorts = {40001};
    make();
    // One attempt and no second with port 0: the fallback belongs to a run without a stored port.
    // The error names the port, so the user can tell what is taken.
    EXPECT_EQ(browserServer->starts.size(), 1u);
    EXPECT_FALSE(controller->browserAddress());
    ASSERT_TRUE(controller->browserError());
    EXPECT_NE(controller->browserError()->find("40001"), std::string::npos);
    EXPECT_EQ(log.count("browser receivers: could not start: cannot listen on port 40001: Address already in use"), 1);
}

// The page id "p1" becomes the session id "browser:p1", and the display serial is derived from
// that whole id, so a returning page maps to the same session and the same serial.
TEST_F(ControllerTest, APageGetsARowAndOneSessionThatWaitsForIt)
{
    // Set before make(), because the controller reads the switch while it starts;
    // setBrowserReceiversEnabled() is not needed here.
    preferences->values["browserReceivers"] = true;
    make();
    browserServer->announce({"p1", "SM-X200 · Chrome"});
    // An announcement reaches the controller as work on the main queue, so nothing is listed until
    // the queue has run.
    time.runUntilIdle();
    ASSERT_EQ(sessionIDs(), Texts{"browser:p1"});
    auto listed = session("browser:p1");
    EXPECT_EQ(listed->name, "SM-X200 · Chrome");
    EXPECT_EQ(listed->transportLabel(), "Browser");
    EXPECT_FALSE(listed->onUSB);
    EXPECT_EQ(factory->last().parameters.transport, SenderTransport(BrowserTransport{"p1"}));
    EXPECT_EQ(factory->last().parameters.displaySerial, displaySerial("browser:p1"));

    // The page coming back (a reload, a new WebSocket) is the same session.
    browserServer->announce({"p1", "SM-X200 · Chrome"});
    time.runUntilIdle();
    EXPECT_EQ(sessionIDs(), Texts{"browser:p1"});

    auto rows = controller->devices();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, "browser:p1");
    EXPECT_EQ(rows[0].name, "SM-X200 · Chrome");
    EXPECT_EQ(rows[0].transportSummary(), "Browser");
    EXPECT_EQ(rows[0].preferredTarget(), ConnectionTarget::browser("p1"));
    EXPECT_EQ(controller->sessionForEntry(rows[0]), listed);
    // Nothing of a page is remembered for the automatic pass.
    EXPECT_FALSE(preferences->values.contains("wifiRemembered"));
}

// stopSession() and endSession() differ in what they leave behind: after a stop the page's next
// announcement makes no session, while after an end it makes one again.
TEST_F(ControllerTest, APageTheUserStoppedStaysListedAndIsConnectedOnlyWhenTheUserSaysSo)
{
    preferences->values["browserReceivers"] = true;
    make();
    browserServer->announce({"p1", "iPad · Safari"});
    time.runUntilIdle();
    controller->stopSession(session("browser:p1"));
    EXPECT_TRUE(controller->sessions().empty());
    EXPECT_EQ(factory->last().calls, (Texts{"start", "stop"}));

    // The page reconnects by itself: it is listed, not connected.
    browserServer->announce({"p1", "iPad · Safari"});
    time.runUntilIdle();
    EXPECT_TRUE(controller->sessions().empty());
    auto rows = controller->devices();
    ASSERT_EQ(rows.size(), 1u);

    // An explicit start lifts the earlier stop. The size check above must stay an ASSERT, since
    // rows[0] is read here.
    controller->startSession(*rows[0].preferredTarget(), true, false);
    EXPECT_EQ(sessionIDs(), Texts{"browser:p1"});
    controller->endSession(session("browser:p1"));
    browserServer->announce({"p1", "iPad · Safari"});
    time.runUntilIdle();
    EXPECT_EQ(sessionIDs(), Texts{"browser:p1"});
}

// When the sender reports its peer asleep, the controller replaces it under the same session id.
// factory->last() is then the replacement, made with awaitingWake set and the same page as its
// transport.
TEST_F(ControllerTest, ASleepingPageGetsANewSessionThatWaitsForItsWake)
{
    preferences->values["browserReceivers"] = true;
    make();
    browserServer->announce({"p1", "iPad · Safari"});
    time.runUntilIdle();
    senderOf("browser:p1").callbacks.onPeerSleeping();
    time.runUntilIdle();
    ASSERT_EQ(sessionIDs(), Texts{"browser:p1"});
    EXPECT_TRUE(factory->last().parameters.awaitingWake);
    EXPECT_EQ(factory->last().parameters.transport, SenderTransport(BrowserTransport{"p1"}));
}

TEST_F(ControllerTest, TurningBrowserReceiversOffEndsTheirSessionsAndOnlyThose)
{
    preferences->values["browserReceivers"] = true;
    make();
    // The USB session is the control: it has to survive the switch going off, which shows that
    // sessions are picked by their transport.
    attach({cable("U1", "Anna")});
    browserServer->announce({"p1", "iPad · Safari"});
    time.runUntilIdle();
    ASSERT_EQ(sessionIDs(), (Texts{"usb:U1", "browser:p1"}));

    controller->setBrowserReceiversEnabled(false);
    EXPECT_EQ(sessionIDs(), Texts{"usb:U1"});
    EXPECT_EQ(browserServer->stops, 1);
    EXPECT_FALSE(controller->browserAddress());
    EXPECT_EQ(std::get<bool>(preferences->values.at("browserReceivers")), false);

    // A page still knocking while the switch is off gets nothing.
    browserServer->announce({"p2", "iPad · Safari"});
    time.runUntilIdle();
    EXPECT_EQ(sessionIDs(), Texts{"usb:U1"});
}

// A new token has to arrive in three places together: the running server, the secret store and the
// pairing address. A page that scanned an address with the old token would not match the server
// any more.
TEST_F(ControllerTest, ANewTokenIsKeptAndReplacesTheServersOne)
{
    preferences->values["browserReceivers"] = true;
    make();
    const auto first = browserServer->token;
    ASSERT_FALSE(first.empty());
    controller->newBrowserToken();
    EXPECT_NE(browserServer->token, first);
    EXPECT_EQ(secrets->items.at(tokenKey).secret, browserServer->token);
    ASSERT_TRUE(controller->browserAddress());
    EXPECT_EQ(controller->browserAddress()->pairingUrls.front().find(first), std::string::npos);
    EXPECT_NE(controller->browserAddress()->pairingUrls.front().find(browserServer->token), std::string::npos);
}

// A store that refuses the token does not keep the server from starting: it runs with a token held
// in memory, and the log says once that pages will have to pair again.
TEST_F(ControllerTest, WithoutASecretStoreTheTokenLivesForTheRun)
{
    secrets->available = false;
    preferences->values["browserReceivers"] = true;
    make();
    EXPECT_EQ(browserServer->starts.size(), 1u);
    EXPECT_FALSE(browserServer->token.empty());
    EXPECT_EQ(log.count("browser receivers: the pairing token could not be kept; pages pair again after a restart"), 1);
}

} // namespace
} // namespace tarn::testing
