// The automatic side: the launch window, cables, duplicates, failover, migration and vanished
// services, all on virtual time.
#include "unit/controller/controller_fixture.h"

namespace tarn::testing {
namespace {

using Texts = std::vector<std::string>;
using namespace std::chrono_literals;

TEST_F(ControllerTest, CablesConnectAtOnceAndDisabledOnesNot)
{
    // Set before make(), so the controller starts with the cable already disabled.
    preferences->values["usbDisabled"] = Texts{"usb:U2"};
    make();
    attach({cable("U1"), cable("U2"), cable("U3")});
    EXPECT_EQ(sessionIDs(), (Texts{"usb:U1", "usb:U3"}));
}

// Everything an automatic connection could use is in place: a stored code, a remembered service
// that is visible, a host and a cable. Only the autostart setting holds it back.
TEST_F(ControllerTest, WithAutostartOffNothingConnectsOrFailsOver)
{
    pair("id-1");
    preferences->values["autostart"] = false;
    preferences->values["host"] = std::string("127.0.0.1");
    preferences->values["wifiRemembered"] = Texts{"wifi:Pad"};
    make();
    browse({browseResult("Pad", "id-1")});
    attach({cable("U1")});
    passLaunch();
    EXPECT_TRUE(controller->sessions().empty());

    // Starting by hand still works, but when the cable goes the session stays where it is,
    // although the service with the same install ID could take it over.
    controller->startSession(ConnectionTarget::usb("U1"), true, false);
    hello("usb:U1", "id-1");
    attach({});
    EXPECT_TRUE(session("usb:U1")->onUSB);
    EXPECT_EQ(senderOf("usb:U1").count("switchTransport"), 0);
}

struct WindowCase {
    // Becomes the test's name suffix, so it may hold only letters, digits and underscores.
    const char* name;
    std::chrono::milliseconds foundAt;
    bool connects;
};

class WifiWindowTest : public ControllerTest, public ::testing::WithParamInterface<WindowCase> {};

// `foundAt` counts from make(). A receiver found at 1 s has to wait for the launch task at 2 s,
// and the cases at 11999 ms and 12000 ms pin the end of the window: the twelfth second itself is
// already outside. The 25 s that follow run past that end in each case.
TEST_P(WifiWindowTest, RememberedReceiversConnectOnlyBetweenTwoAndTwelveSeconds)
{
    pair("id-1");
    preferences->values["wifiRemembered"] = Texts{"wifi:Pad"};
    make();
    time.advance(GetParam().foundAt);
    browse({browseResult("Pad", "id-1")});
    time.advance(25s);
    EXPECT_EQ(!controller->sessions().empty(), GetParam().connects);
}

INSTANTIATE_TEST_SUITE_P(Launch, WifiWindowTest,
                         ::testing::Values(WindowCase{"FoundAtOneSecond", 1s, true},
                                           WindowCase{"FoundAtFiveSeconds", 5s, true},
                                           WindowCase{"FoundJustBeforeTwelve", 11999ms, true},
                                           WindowCase{"FoundAtTwelve", 12s, false},
                                           WindowCase{"FoundAtTwentySeconds", 20s, false}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// Each service but the first misses one condition. "Unpaired" has no stored code for id-2,
// "Cabled" belongs to U3 by the saved install ID and U3 already has a session, and "Unremembered"
// is paired through id-1 but absent from the remembered list.
TEST_F(ControllerTest, TheWindowSkipsUnrememberedUnpairedAndCabledReceivers)
{
    pair("id-1");
    pair("id-3");
    preferences->values["wifiRemembered"] = Texts{"wifi:Paired", "wifi:Unpaired", "wifi:Cabled"};
    preferences->values["installIDByUDID"] = std::map<std::string, std::string>{{"U3", "id-3"}};
    make();
    attach({cable("U3")});
    browse({browseResult("Paired", "id-1"), browseResult("Unpaired", "id-2"), browseResult("Cabled", "id-3"),
            browseResult("Unremembered", "id-1")});
    passLaunch();
    EXPECT_EQ(sessionIDs(), (Texts{"usb:U3", "wifi:Paired"}));
}

TEST_F(ControllerTest, AHelloOverTheCableDropsTheWifiSessionOfTheSamePhone)
{
    pair("id-1");
    preferences->values["wifiRemembered"] = Texts{"wifi:Pad"};
    make();
    browse({browseResult("Pad", "id-1")});
    passLaunch();
    ASSERT_EQ(sessionIDs(), Texts{"wifi:Pad"});
    // Keeps the sender itself, because its session leaves the list below and could no longer be
    // looked up by id.
    auto wifi = factory->made.at(0);
    // The cable arrives while its install ID is unknown and its name differs: a second session.
    attach({cable("U1", "Anna")});
    ASSERT_EQ(sessionIDs(), (Texts{"wifi:Pad", "usb:U1"}));
    // The hello supplies the install ID that the cable session lacked; it equals the one in the
    // Wi-Fi service's TXT record, which shows both sessions to be one device.
    hello("usb:U1", "id-1");
    EXPECT_EQ(log.count("two sessions for one device \u2014 keeping the cable, dropping wifi:Pad"), 1);
    EXPECT_TRUE(wifi->stopped);
    EXPECT_EQ(sessionIDs(), Texts{"usb:U1"});
}

// No hello is sent here, so the cable session has no install ID to compare and only the name can
// reveal the duplicate.
TEST_F(ControllerTest, DuplicatesAreFoundByEqualNamesToo)
{
    pair("id-1");
    make();
    attach({cable("U1")});
    controller->startSession(ConnectionTarget::wifi(browseResult("Anna", "id-1")), true, false);
    ASSERT_EQ(sessionIDs(), (Texts{"usb:U1", "wifi:Anna"}));
    // The device's name arrives later and equals the service name.
    attach({cable("U1", "Anna")});
    EXPECT_EQ(log.count("two sessions for one device \u2014 keeping the cable, dropping wifi:Anna"), 1);
    EXPECT_EQ(sessionIDs(), Texts{"usb:U1"});
}

// The cable's name and the service name differ, so the install ID from the hello is what links
// them. Both moves switch the transport of the one existing sender: nothing is stopped or made
// anew, and the display serial stays the same.
TEST_F(ControllerTest, PullingAndPluggingTheCableKeepsOneSession)
{
    pair("id-1");
    make();
    attach({cable("U1", "Anna")});
    hello("usb:U1", "id-1");
    browse({browseResult("Anna's iPad", "id-1")});
    auto& sender = senderOf("usb:U1");
    // Copied before the cable is pulled, to compare after both moves.
    const auto serial = sender.parameters.displaySerial;

    attach({});
    EXPECT_EQ(log.count("cable detached for usb:U1 \u2014 failing over to WiFi"), 1);
    // The session keeps its id "usb:U1" while it runs over Wi-Fi; the id tells how it began, not
    // which transport it uses now.
    auto listed = session("usb:U1");
    EXPECT_FALSE(listed->onUSB);
    EXPECT_EQ(listed->wifiServiceName, "Anna's iPad");
    EXPECT_TRUE(controller->wifiRemembered().contains("wifi:Anna's iPad"));
    ASSERT_EQ(sender.transports.size(), 1u);
    // The Wi-Fi transport carries the code stored for the receiver's install ID, which is why
    // failing over needs a finished pairing.
    EXPECT_EQ(sender.transports[0],
              SenderTransport(WifiTransport{ServiceEndpoint{"Anna's iPad", "_tarndisplay._tcp", "local", 1},
                                            std::string(goodCode), "id-1"}));

    attach({cable("U1", "Anna")});
    EXPECT_EQ(log.count("cable attached for usb:U1 \u2014 migrating to USB"), 1);
    EXPECT_TRUE(listed->onUSB);
    ASSERT_EQ(sender.transports.size(), 2u);
    // No port preference is set in this test, so 9000 is the port used by default.
    EXPECT_EQ(sender.transports[1], SenderTransport(UsbTransport{"U1", 9000}));
    EXPECT_EQ(sessionIDs(), Texts{"usb:U1"});
    EXPECT_EQ(factory->made.size(), 1u);
    EXPECT_EQ(sender.parameters.displaySerial, serial);
    EXPECT_EQ(sender.count("stop"), 0);
}

// The same steps as a successful failover but without pair(): the matching service is visible, yet
// there is no code to connect to it with.
TEST_F(ControllerTest, PullingTheCableOfAnUnpairedPhoneLeavesTheSessionAlone)
{
    make();
    attach({cable("U1", "Anna")});
    hello("usb:U1", "id-1");
    browse({browseResult("Anna's iPad", "id-1")});
    attach({});
    EXPECT_TRUE(session("usb:U1")->onUSB);
    EXPECT_EQ(senderOf("usb:U1").count("switchTransport"), 0);
}

// The cable is matched by its name, "Pad". The hello has given the session its install ID, so the
// migration can save that U1 belongs to id-1, and later matches need no equal name.
TEST_F(ControllerTest, AWifiSessionMigratesOntoItsCableAndRemembersTheInstallID)
{
    pair("id-1");
    preferences->values["usbDisabled"] = Texts{"usb:U1"}; // disabled cables still take migrations
    make();
    browse({browseResult("Pad", "id-1")});
    controller->startSession(ConnectionTarget::wifi(browseResult("Pad", "id-1")), true, false);
    hello("wifi:Pad", "id-1");
    attach({cable("U1", "Pad")});
    EXPECT_EQ(log.count("cable attached for wifi:Pad \u2014 migrating to USB"), 1);
    EXPECT_TRUE(session("wifi:Pad")->onUSB);
    EXPECT_EQ(session("wifi:Pad")->usbUDID, "U1");
    EXPECT_EQ(controller->installIDByUDID(), (std::map<std::string, std::string>{{"U1", "id-1"}}));
    EXPECT_EQ(senderOf("wifi:Pad").transports, (std::vector<SenderTransport>{UsbTransport{"U1", 9000}}));
}

// Name and service match as they do for a migration, but "abc" is not a port number. The session
// stays on Wi-Fi, and no separate cable session is opened either.
TEST_F(ControllerTest, AnUnusablePortMigratesNothing)
{
    pair("id-1");
    preferences->values["port"] = std::string("abc");
    make();
    controller->startSession(ConnectionTarget::wifi(browseResult("Pad", "id-1")), true, false);
    attach({cable("U1", "Pad")});
    EXPECT_FALSE(session("wifi:Pad")->onUSB);
    EXPECT_EQ(senderOf("wifi:Pad").count("switchTransport"), 0);
    EXPECT_EQ(sessionIDs(), Texts{"wifi:Pad"});
}

struct VanishCase {
    const char* name;
    std::chrono::milliseconds backAfter; // zero: never back
    int withdrawals;
};

class VanishedServiceTest : public ControllerTest, public ::testing::WithParamInterface<VanishCase> {};

// The check runs 3 s after the result set that lost the service and looks at what is visible then.
// A return at 2999 ms is in time; a return at 4 s comes after the report, which has been made once
// and stays counted.
TEST_P(VanishedServiceTest, IsReportedAfterThreeSecondsUnlessItCameBack)
{
    pair("id-1");
    make();
    browse({browseResult("Pad", "id-1")});
    controller->startSession(ConnectionTarget::wifi(browseResult("Pad", "id-1")), true, false);
    browse({});
    // Zero skips the second result set, so the service stays away for good.
    if (GetParam().backAfter.count() > 0) {
        time.advance(GetParam().backAfter);
        browse({browseResult("Pad", "id-1")});
    }
    time.advance(10s);
    EXPECT_EQ(senderOf("wifi:Pad").count("serviceWithdrawn"), GetParam().withdrawals);
}

INSTANTIATE_TEST_SUITE_P(Vanished, VanishedServiceTest,
                         ::testing::Values(VanishCase{"NeverBack", 0ms, 1}, VanishCase{"BackWithinOneSecond", 1s, 0},
                                           VanishCase{"BackJustBeforeThree", 2999ms, 0},
                                           VanishCase{"BackAfterFour", 4s, 1}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// Both result sets lack "Pad". The first, at 0 s, has its check at 3 s and the second, at 1 s, at
// 4 s; the clock ends at 6 s, so both have run and each has reported. A later set does not replace
// an earlier check.
TEST_F(ControllerTest, EachResultSetSchedulesItsOwnVanishedCheck)
{
    pair("id-1");
    make();
    controller->startSession(ConnectionTarget::wifi(browseResult("Pad", "id-1")), true, false);
    browse({browseResult("Other")});
    time.advance(1s);
    browse({});
    time.advance(5s);
    EXPECT_EQ(senderOf("wifi:Pad").count("serviceWithdrawn"), 2);
}

TEST_F(ControllerTest, AVanishedCheckForAnEndedSessionDoesNothing)
{
    pair("id-1");
    make();
    controller->startSession(ConnectionTarget::wifi(browseResult("Pad", "id-1")), true, false);
    // Held here because the session can no longer be found by id once it is stopped.
    auto sender = factory->made.at(0);
    browse({});
    // Stopped before the 3 s are over, so the check is still pending and finds its session gone.
    controller->stopSession(session("wifi:Pad"));
    time.advance(5s);
    EXPECT_EQ(sender->count("serviceWithdrawn"), 0);
}

} // namespace
} // namespace tarn::testing
