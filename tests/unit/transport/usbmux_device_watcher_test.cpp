// The USB device watcher against a daemon inside the test, in virtual time: what it reports,
// what it logs, and how it waits and retries when the daemon is gone.
#include "transport/usbmux_device_watcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <plist/plist.h>

#include "diagnostics/log.h"
#include "runtime/virtual_time.h"
#include "transport/usbmux_codec.h"
#include "support/log_capture.h"
#include "support/virtual_usbmuxd.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using test::VirtualUsbmuxd;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using List = std::vector<UsbmuxDevice>;

// Leaving out the name builds the entry as the watcher reports it before its name lookup has been
// answered, so an expected list can show either stage.
UsbmuxDevice device(std::int64_t number, std::string udid, std::optional<std::string> name = std::nullopt)
{
    return UsbmuxDevice{number, std::move(udid), std::move(name)};
}

// The main and watcher queues come from one VirtualTime, so their work runs only while a test
// calls runUntilIdle or advance, and a three-second wait costs no real time.
class UsbmuxDeviceWatcherTest : public ::testing::Test {
protected:
    ~UsbmuxDeviceWatcherTest() override
    {
        // The watcher goes first, while everything its callback touches still exists: the callback
        // writes to reports, which as the last member is the first to be destroyed.
        watcher.reset();
        // Ends the exchanges still under way (name lookups the test held), as a daemon that
        // exits would, so that their sequences finish.
        daemon->stop();
        time.runUntilIdle();
    }

    // Devices attached before this call reach the watcher as the replay that follows its Listen
    // request, and those attached afterwards as live events. On return the first connection
    // attempt has played out, including any name lookups the daemon is not holding.
    void startWatcher()
    {
        watcher = std::make_unique<UsbmuxDeviceWatcher>(mainQueue, watcherQueue, daemon, "/virtual/usbmuxd",
                                                        [this](List list) {
                                                            // The watcher is given two queues, and its reports
                                                            // must arrive on the main one.
                                                            EXPECT_TRUE(mainQueue->isCurrent());
                                                            reports.push_back(std::move(list));
                                                        });
        time.runUntilIdle();
    }

    std::vector<std::string> linesStartingWith(std::string_view prefix) const { return log.startingWith(prefix); }
    std::vector<std::string> lines() const { return log.lines(); }

    VirtualTime time;
    VirtualTime logTime; // never run: the tests write no log files
    // The log reads its clock from time but gets its queue from logTime, so log work cannot show
    // up in time.pendingCount(), which the stop tests expect to be zero.
    test::LogCapture log{{.clock = &time.clock(), .queue = logTime.makeQueue("log")}};
    std::shared_ptr<Queue> mainQueue = time.makeQueue("main");
    std::shared_ptr<Queue> watcherQueue = time.makeQueue("usbmux.watcher");
    std::shared_ptr<VirtualUsbmuxd> daemon = std::make_shared<VirtualUsbmuxd>();
    std::unique_ptr<UsbmuxDeviceWatcher> watcher;
    std::vector<List> reports;
};

TEST_F(UsbmuxDeviceWatcherTest, WithoutADaemonLogsOnceEveryThreeSecondsAndNeverReports)
{
    daemon->stop();
    startWatcher();
    const std::string line = "usbmux watcher: No such file or directory — retrying in 3s";
    EXPECT_THAT(lines(), ElementsAre(line));

    // One millisecond short of the retry there must still be a single line; the next millisecond
    // brings the second.
    time.advance(2999ms);
    EXPECT_EQ(lines().size(), 1u);
    time.advance(1ms);
    EXPECT_EQ(lines().size(), 2u);
    // Attempts fall at 0, 3, 6, 9 and 12 seconds: two have been made by now, and nine more seconds
    // add three. Each makes a connection of its own, hence five below.
    time.advance(9s);
    EXPECT_EQ(lines(), std::vector<std::string>(5, line));
    EXPECT_THAT(reports, IsEmpty());
    EXPECT_EQ(daemon->connectionCount(), 5u);
}

TEST_F(UsbmuxDeviceWatcherTest, DaemonRestartEmptiesTheListThenTheAttachEventsRebuildIt)
{
    // Attached against the udid order, so the second report must place aaa in front of bbb, which
    // was already listed.
    daemon->attach({2, "bbb", "Bee Phone"});
    daemon->attach({1, "aaa", "Ay Pad"});
    startWatcher();
    // One report per attach event (in the daemon's order, each sorted), then one per name.
    const std::vector<List> firstRound = {
        {device(2, "bbb")},
        {device(1, "aaa"), device(2, "bbb")},
        {device(1, "aaa"), device(2, "bbb", "Bee Phone")},
        {device(1, "aaa", "Ay Pad"), device(2, "bbb", "Bee Phone")},
    };
    EXPECT_EQ(reports, firstRound);
    EXPECT_THAT(linesStartingWith("usbmux attached: "), ElementsAre("usbmux attached: bbb", "usbmux attached: aaa"));

    reports.clear();
    daemon->stop();
    // This handles the hang-up but stops short of the retry, which needs time to advance by three
    // seconds.
    time.runUntilIdle();
    EXPECT_EQ(reports, std::vector<List>{List{}});
    EXPECT_THAT(linesStartingWith("usbmux watcher: "),
                ElementsAre("usbmux watcher: usbmuxd protocol error: socket closed — retrying in 3s"));

    daemon->start();
    time.advance(3s);
    // The empty list from the lost connection is still at the front, followed by the four reports
    // of the rebuild; that is why the comparison starts at begin() + 1.
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_EQ(std::vector<List>(reports.begin() + 1, reports.end()), firstRound);
    EXPECT_EQ(watcher->devices(), firstRound.back());
    // Still the one line from the loss: the first retry succeeded and logged nothing more.
    EXPECT_EQ(linesStartingWith("usbmux watcher: ").size(), 1u);
}

TEST_F(UsbmuxDeviceWatcherTest, EventsItCannotUseChangeNothing)
{
    // Three of the messages below carry the number 4, as a number or as text, so wrongly accepting
    // one could alter or remove this entry.
    daemon->attach({4, "known", "Known"});
    startWatcher();
    ASSERT_EQ(reports.size(), 2u);
    const auto linesBefore = lines().size();
    reports.clear();

    const auto event = [](auto fill) {
        Plist dictionary = makeDictionary();
        fill(dictionary.get());
        return dictionary;
    };
    // The raw dictionary returned here has no owner until plist_dict_set_item hands it to the
    // event, which then frees it along with itself.
    const auto properties = [](std::string type, std::optional<std::int64_t> number, std::optional<std::string> serial) {
        plist_t dictionary = plist_new_dict();
        setString(dictionary, "ConnectionType", type);
        if (number) {
            setInteger(dictionary, "DeviceID", *number);
        }
        if (serial) {
            setString(dictionary, "SerialNumber", *serial);
        }
        return dictionary;
    };
    struct Case {
        std::string what;
        Plist message;
    };
    std::vector<Case> cases;
    cases.push_back({"a device attached over the network", event([&](plist_t d) {
                         setString(d, "MessageType", "Attached");
                         setInteger(d, "DeviceID", 9);
                         // The connection type is the only thing wrong here: number and serial
                         // number are both present.
                         plist_dict_set_item(d, "Properties", properties("Network", 9, "net-udid"));
                     })});
    cases.push_back({"an attach without a serial number", event([&](plist_t d) {
                         setString(d, "MessageType", "Attached");
                         setInteger(d, "DeviceID", 10);
                         plist_dict_set_item(d, "Properties", properties("USB", 10, std::nullopt));
                     })});
    cases.push_back({"an attach without properties", event([](plist_t d) {
                         setString(d, "MessageType", "Attached");
                         setInteger(d, "DeviceID", 11);
                     })});
    cases.push_back({"an attach whose properties are text", event([](plist_t d) {
                         setString(d, "MessageType", "Attached");
                         setInteger(d, "DeviceID", 12);
                         setString(d, "Properties", "USB");
                     })});
    cases.push_back({"an attach with its number only inside the properties", event([&](plist_t d) {
                         setString(d, "MessageType", "Attached");
                         // The event lacks its outer DeviceID, and the watcher must not fall back
                         // on the inner one.
                         plist_dict_set_item(d, "Properties", properties("USB", 13, "udid-13"));
                     })});
    cases.push_back({"a detach of a number never attached", event([](plist_t d) {
                         setString(d, "MessageType", "Detached");
                         setInteger(d, "DeviceID", 99);
                     })});
    cases.push_back({"a detach whose number is text", event([](plist_t d) {
                         setString(d, "MessageType", "Detached");
                         // Read as a number, this text would match the attached device and remove
                         // it.
                         setString(d, "DeviceID", "4");
                     })});
    cases.push_back({"a detach without a message type", event([](plist_t d) { setInteger(d, "DeviceID", 4); })});
    cases.push_back({"a message type the watcher does not know", event([](plist_t d) {
                         setString(d, "MessageType", "Paired");
                         setInteger(d, "DeviceID", 4);
                     })});
    cases.push_back({"another Result", event([](plist_t d) {
                         setString(d, "MessageType", "Result");
                         setInteger(d, "Number", 0);
                     })});
    // The cases run in turn against the same watcher and connection. Counts are compared with the
    // state before the first case, so a late effect of one case would fail a later one.
    for (const Case& c : cases) {
        daemon->sendToListeners(c.message);
        time.runUntilIdle();
        EXPECT_THAT(reports, IsEmpty()) << c.what;
        EXPECT_EQ(lines().size(), linesBefore) << c.what;
    }
    EXPECT_EQ(watcher->devices(), (List{device(4, "known", "Known")}));
    // The listener must have survived all of this; a message treated as a protocol error would
    // have closed it.
    EXPECT_EQ(daemon->listenerCount(), 1u);
    // The daemon's Result for "Listen" came first and was ignored the same way.
    EXPECT_EQ(daemon->requestTypes().front(), "Listen");
}

TEST_F(UsbmuxDeviceWatcherTest, ListIsSortedByUdidWhateverTheAttachOrder)
{
    startWatcher();
    // Holding the names keeps their reports out, leaving exactly one report per attach.
    daemon->holdNames(true);
    daemon->attach({1, "b-phone", "B"});
    daemon->attach({2, "a-pad", "A"});
    time.runUntilIdle();
    EXPECT_EQ(reports, (std::vector<List>{{device(1, "b-phone")}, {device(2, "a-pad"), device(1, "b-phone")}}));
}

TEST_F(UsbmuxDeviceWatcherTest, DetachRemovesTheDeviceAndLogsItsUdid)
{
    daemon->attach({1, "aaa", "A"});
    daemon->attach({2, "bbb", "B"});
    startWatcher();
    reports.clear();
    daemon->detach(1);
    time.runUntilIdle();
    EXPECT_EQ(reports, (std::vector<List>{{device(2, "bbb", "B")}}));
    // The detach event carries only the number, so the watcher has to find the udid in its own
    // list before it drops the entry.
    EXPECT_THAT(linesStartingWith("usbmux detached: "), ElementsAre("usbmux detached: aaa"));
}

TEST_F(UsbmuxDeviceWatcherTest, ReattachUnderTheSameNumberForgetsTheNameUntilTheNewLookup)
{
    daemon->attach({5, "first", "Old Name"});
    startWatcher();
    ASSERT_EQ(watcher->devices(), (List{device(5, "first", "Old Name")}));

    reports.clear();
    // With the new lookup held, the state between attach and name becomes visible: number 5
    // belongs to another device and must not show "Old Name".
    daemon->holdNames(true);
    daemon->detach(5);
    daemon->attach({5, "second", "New Name"});
    time.runUntilIdle();
    EXPECT_EQ(reports, (std::vector<List>{{}, {device(5, "second")}}));

    daemon->releaseNames();
    time.runUntilIdle();
    EXPECT_EQ(reports.back(), (List{device(5, "second", "New Name")}));

    // An attach for a number already present (no detach between) replaces the entry the same way.
    reports.clear();
    // Sent by hand because daemon->attach would add a second device with number 5 to the daemon's
    // own list.
    daemon->sendToListeners([] {
        Plist event = makeDictionary();
        setString(event.get(), "MessageType", "Attached");
        setInteger(event.get(), "DeviceID", 5);
        plist_t properties = plist_new_dict();
        setString(properties, "ConnectionType", "USB");
        setInteger(properties, "DeviceID", 5);
        setString(properties, "SerialNumber", "second");
        plist_dict_set_item(event.get(), "Properties", properties);
        return event;
    }());
    time.runUntilIdle();
    ASSERT_FALSE(reports.empty());
    // Even with the same udid the name is dropped. Names are still being held, since releaseNames
    // does not end the hold, so the new lookup stays unanswered here.
    EXPECT_EQ(reports.front(), (List{device(5, "second")}));
}

TEST_F(UsbmuxDeviceWatcherTest, NameLookupsThatFailOrArriveTooLateChangeNothing)
{
    startWatcher();
    daemon->attach({1, "nameless", std::nullopt}); // lockdown hangs up
    time.runUntilIdle();
    EXPECT_EQ(reports, (std::vector<List>{{device(1, "nameless")}}));

    reports.clear();
    daemon->holdNames(true);
    daemon->attach({2, "brief", "Brief"});
    time.runUntilIdle();
    // The device leaves while its lookup is open, so the answer released below is for a number no
    // longer in the list and must not bring it back.
    daemon->detach(2);
    time.runUntilIdle();
    daemon->releaseNames();
    time.runUntilIdle();
    EXPECT_EQ(reports, (std::vector<List>{{device(2, "brief"), device(1, "nameless")}, {device(1, "nameless")}}));
    // A lookup connection that hangs up is not a lost daemon: it causes no log line and no retry.
    EXPECT_THAT(linesStartingWith("usbmux watcher: "), IsEmpty());
}

TEST_F(UsbmuxDeviceWatcherTest, MalformedMessageEndsTheConnectionAndClearsTheList)
{
    daemon->attach({1, "aaa", "A"});
    startWatcher();
    reports.clear();

    std::vector<std::byte> header(Usbmux::headerSize, std::byte{0});
    header[0] = std::byte{15}; // a length below the header's own
    daemon->sendRawToListeners(header);
    time.runUntilIdle();
    EXPECT_EQ(reports, std::vector<List>{List{}});
    EXPECT_THAT(linesStartingWith("usbmux watcher: "),
                ElementsAre("usbmux watcher: usbmuxd protocol error: bad message length 15 — retrying in 3s"));
    // The daemon did not hang up here; the watcher gave up the connection itself, since the rest
    // of the stream can no longer be split into messages.
    EXPECT_EQ(daemon->listenerCount(), 0u);

    // The daemon kept its device list, so the new connection gets the attach event replayed and
    // the name looked up again.
    time.advance(3s);
    EXPECT_EQ(reports.back(), (List{device(1, "aaa", "A")}));
}

TEST_F(UsbmuxDeviceWatcherTest, StopClosesTheListeningConnectionAndEndsTheLoop)
{
    daemon->attach({1, "aaa", "A"});
    startWatcher();
    reports.clear();
    // Unlike a lost daemon, a requested stop reports no empty list and logs no line.
    watcher->stop();
    time.runUntilIdle();
    EXPECT_EQ(daemon->listenerCount(), 0u);

    daemon->attach({2, "bbb", "B"});
    // Long enough for three retries, had the loop still been running.
    time.advance(10s);
    EXPECT_THAT(reports, IsEmpty());
    EXPECT_THAT(linesStartingWith("usbmux watcher: "), IsEmpty());
    EXPECT_EQ(daemon->connectionCount(), 2u); // the listener and the one name lookup
    EXPECT_EQ(time.pendingCount(), 0u);
}

TEST_F(UsbmuxDeviceWatcherTest, StoppingDuringTheRetryWaitEndsTheLoopWhenItWakes)
{
    daemon->stop();
    startWatcher();
    // The first attempt has already failed, so this stop falls inside the three-second wait.
    watcher->stop();
    // A loop still alive would make ten more attempts in this time; the counts below must stay at
    // the first one.
    time.advance(30s);
    EXPECT_EQ(lines().size(), 1u);
    EXPECT_EQ(daemon->connectionCount(), 1u);
    EXPECT_EQ(time.pendingCount(), 0u);
}

} // namespace
} // namespace tarn
