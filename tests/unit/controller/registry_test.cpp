// Discovery: the browser's states, the result sets, the USB list and the merged device list.
#include "unit/controller/controller_fixture.h"

namespace tarn::testing {
namespace {

// The parts of a device entry that the list shows. The defaulted equality lets a test compare the
// whole list at once, order included.
struct Row {
    std::string id;
    std::string name;
    std::string summary;
    bool operator==(const Row&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Row.
// Without it a failed comparison would print raw bytes.
void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.id << " \"" << row.name << "\" " << row.summary;
}

class RegistryTest : public ControllerTest {
protected:
    // Asks the controller for its list anew on each call, so the result reflects whatever was
    // attached or browsed just before.
    std::vector<Row> rows() const
    {
        std::vector<Row> rows;
        for (const auto& entry : controller->devices()) {
            rows.push_back({entry.id, entry.name, entry.transportSummary()});
        }
        return rows;
    }
};

TEST_F(RegistryTest, StartsBrowsingForReceiversAtCreation)
{
    make();
    EXPECT_EQ(discovery->types, std::vector<std::string>{"_tarndisplay._tcp"});
    // at() throws if creation made no browser, where an index would be undefined behaviour.
    EXPECT_TRUE(discovery->browsers.at(0)->started);
}

TEST_F(RegistryTest, BrowserStatesSetTheWirelessStatus)
{
    make();
    struct Step {
        BrowserState state;
        std::string_view status;
    };
    // Waiting, then ready again: a daemon that came back heals the text.
    for (auto [state, status] :
         {Step{BrowserState::setup, searchingStatus}, Step{BrowserState::ready, discoveryReadyStatus},
          Step{BrowserState::waiting, localNetworkStatus}, Step{BrowserState::cancelled, localNetworkStatus},
          Step{BrowserState::ready, discoveryReadyStatus}, Step{BrowserState::failed, localNetworkStatus}}) {
        // The steps run on one controller, so each status has to replace the one before. The
        // detail "why" does not appear in the expected text, and the state takes effect once the
        // queues have run.
        discovery->browsers.at(0)->setState(state, "why");
        time.runUntilIdle();
        EXPECT_EQ(controller->wirelessStatus(), status) << text(state);
    }
}

TEST_F(RegistryTest, EachResultSetReplacesTheLastAndIsLogged)
{
    make();
    browse({browseResult("A"), browseResult("B")});
    EXPECT_EQ(controller->discovered().size(), 2u);
    // An empty result set is an answer too: it clears the list and gets its own log line.
    browse({});
    EXPECT_TRUE(controller->discovered().empty());
    EXPECT_EQ(log.count("wireless discovery: 2 receiver(s)"), 1);
    EXPECT_EQ(log.count("wireless discovery: 0 receiver(s)"), 1);
}

TEST_F(RegistryTest, APhoneOnCableAndWifiWithAKnownInstallIDIsOneRow)
{
    // This remembered pair ties the cable's UDID to the install ID that the service announces. The
    // names differ, "Anna" and "Anna's iPad", so it is the only thing that joins the two into one
    // row.
    preferences->values["installIDByUDID"] = std::map<std::string, std::string>{{"U1", "id-1"}};
    // An attached cable otherwise starts a session by itself; disabling it leaves the list to
    // discovery alone.
    preferences->values["usbDisabled"] = std::vector<std::string>{"usb:U1"};
    make();
    attach({cable("U1", "Anna")});
    browse({browseResult("Anna's iPad", "id-1")});
    EXPECT_EQ(rows(), (std::vector<Row>{{"device:U1", "Anna", "USB \u00B7 WiFi"}}));
    auto entry = controller->devices().at(0);
    // With both transports on the row, the cable is the one to connect through.
    EXPECT_EQ(entry.preferredTarget(), ConnectionTarget::usb("U1"));
    // The expected target is built without the install ID and still compares equal, so equality of
    // targets does not tell whether the IDs agree.
    EXPECT_EQ(entry.wifiTarget, ConnectionTarget::wifi(browseResult("Anna's iPad")));
}

TEST_F(RegistryTest, BeforeTheInstallIDIsKnownADifferentServiceNameIsAnotherRow)
{
    preferences->values["usbDisabled"] = std::vector<std::string>{"usb:U1"};
    make();
    attach({cable("U1", "Anna")});
    // The same devices as in the test before, but with no remembered pair: the service's ID means
    // nothing for U1 and the names differ, so nothing joins them.
    browse({browseResult("Anna's iPad", "id-1")});
    EXPECT_EQ(rows(), (std::vector<Row>{{"device:U1", "Anna", "USB"}, {"service:Anna's iPad", "Anna's iPad", "WiFi"}}));
}

TEST_F(RegistryTest, TheManualRowSitsBetweenCablesAndWifiReceivers)
{
    // The host preference is what brings in the manual row. Its ID is "usb:first", so it can be
    // disabled through the same list as a real cable.
    preferences->values["host"] = std::string("127.0.0.1");
    preferences->values["usbDisabled"] = std::vector<std::string>{"usb:first", "usb:U1"};
    make();
    attach({cable("U1")});
    browse({browseResult("Pad")});
    EXPECT_EQ(rows(), (std::vector<Row>{{"device:U1", "iPhone / iPad", "USB"},
                                        {"usb:first", "Manual (127.0.0.1:9000)", "USB"},
                                        {"service:Pad", "Pad", "WiFi"}}));
}

TEST_F(RegistryTest, AnUnnamedCableTakesTheServiceNameThenTheHelloDevice)
{
    // U1 has no name of its own and borrows that of the service it is paired with. U2 has no
    // service and falls back to the device named in its hello. The cables stay enabled here
    // because the hello goes to the session "usb:U2".
    preferences->values["installIDByUDID"] = std::map<std::string, std::string>{{"U1", "id-1"}};
    make();
    attach({cable("U1"), cable("U2")});
    hello("usb:U2", "id-2", "iPad Pro");
    browse({browseResult("Anna's iPad", "id-1")});
    EXPECT_EQ(rows(), (std::vector<Row>{{"device:U1", "Anna's iPad", "USB \u00B7 WiFi"},
                                        {"device:U2", "iPad Pro", "USB"}}));
}

TEST_F(RegistryTest, SessionsThatNoRowCoversGetARowOfTheirOwn)
{
    make();
    attach({cable("U1", "Anna")});
    attach({});
    // The cable session stays (no failover without Wi-Fi); its device is gone.
    ASSERT_EQ(sessionIDs(), std::vector<std::string>{"usb:U1"});
    // The row takes the session's ID and keeps the name, but its summary is empty: no transport is
    // left to reach the device, hence no preferred target either.
    EXPECT_EQ(rows(), (std::vector<Row>{{"usb:U1", "Anna", ""}}));
    auto entry = controller->devices().at(0);
    EXPECT_FALSE(entry.preferredTarget());
    EXPECT_EQ(controller->sessionForEntry(entry), session("usb:U1"));
}

TEST_F(RegistryTest, AReceiverSeenOnSeveralInterfacesIsOneRow)
{
    make();
    // Three results for "Pad" that differ only in their interface, with "Desk" in between. The
    // first sighting fixes a row's place, so the order is Pad, Desk.
    auto second = browseResult("Pad");
    second.service.interfaceIndex = 2;
    auto third = browseResult("Pad");
    third.service.interfaceIndex = 5;
    browse({browseResult("Pad"), second, browseResult("Desk"), third});
    EXPECT_EQ(rows(), (std::vector<Row>{{"service:Pad", "Pad", "WiFi"}, {"service:Desk", "Desk", "WiFi"}}));
    EXPECT_EQ(controller->discoveredNames(), (std::vector<std::string>{"Pad", "Desk"}));
    EXPECT_EQ(controller->discoveredService("Desk"), browseResult("Desk"));
    EXPECT_FALSE(controller->discoveredService("Gone"));
}

TEST_F(RegistryTest, AFailedOverSessionShowsOnItsServiceRow)
{
    // The steps build on each other: the stored code allows Wi-Fi, the hello ties the cable to
    // "id-1", and browsing supplies a service with that ID. Only then does pulling the cable have
    // somewhere to fail over to.
    pair("id-1");
    make();
    attach({cable("U1", "Anna")});
    hello("usb:U1", "id-1");
    browse({browseResult("Anna's iPad", "id-1")});
    attach({});
    // The session keeps the ID "usb:U1" after moving to Wi-Fi, so the ID's prefix does not tell
    // which transport is in use.
    ASSERT_FALSE(session("usb:U1")->onUSB);
    auto entries = controller->devices();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, "service:Anna's iPad");
    EXPECT_EQ(controller->sessionForEntry(entries[0]), session("usb:U1"));
}

TEST_F(RegistryTest, ServiceMatchesUSBDeviceByInstallIDElseByName)
{
    preferences->values["installIDByUDID"] = std::map<std::string, std::string>{{"U1", "id-1"}};
    make();
    struct Case {
        const char* name;
        BrowseResult result;
        UsbmuxDevice device;
        bool matches;
    };
    // U1 is known as "id-1". An equal ID matches whatever the names are, while a different or
    // unknown one does not rule a match out: "id-9" still matches through the name "Anna". The
    // last case has neither an ID nor a device name, and a missing name must not count as equal.
    for (const auto& c : {Case{"same id", browseResult("X", "id-1"), cable("U1"), true},
                          Case{"other id, same name", browseResult("Anna", "id-9"), cable("U1", "Anna"), true},
                          Case{"unknown UDID, same name", browseResult("Anna", "id-1"), cable("U2", "Anna"), true},
                          Case{"other id, other name", browseResult("X", "id-9"), cable("U1", "Anna"), false},
                          Case{"no TXT, device unnamed", browseResult("X"), cable("U1"), false}}) {
        EXPECT_EQ(controller->serviceMatchesUSBDevice(c.result, c.device), c.matches) << c.name;
    }
}

} // namespace
} // namespace tarn::testing
