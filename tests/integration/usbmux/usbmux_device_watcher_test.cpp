// The USB device watcher against the fake daemon on a socket of the test's own, over real
// connections and queues: devices with their names, a daemon that goes away and comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/fake_usbmuxd.h"
#include "support/temp_folder.h"
#include "watcher_harness.h"

namespace tarn {
namespace {

using test::FakeUsbmuxd;
using List = test::WatcherHarness::List;

// The daemon is not started here, because each test chooses whether it runs before or after the
// watcher. The harness is declared last and so destroyed first, while the daemon and its folder
// still exist.
class UsbmuxDeviceWatcherIntegration : public ::testing::Test {
protected:
    test::TempFolder folder{"tarn-watcher"};
    std::string path = (folder / "usbmuxd").string();
    FakeUsbmuxd daemon{path};
    test::WatcherHarness harness;
};

TEST_F(UsbmuxDeviceWatcherIntegration, FollowsAttachAndDetachWithNames)
{
    daemon.attach({3, "udid-b", "Bee's iPhone"});
    daemon.start();
    harness.startWatcher(path);
    ASSERT_TRUE(harness.waitForList({{3, "udid-b", "Bee's iPhone"}})) << harness.transcript();

    daemon.attach({8, "udid-a", "Ay's iPad"});
    daemon.attach({.deviceID = 9, .udid = "udid-net", .name = "Elsewhere", .connectionType = "Network"});
    // 8 comes before 3 although it was attached later, so the list follows neither number nor
    // arrival. The network device attached last must not appear, here or after the next detach.
    ASSERT_TRUE(harness.waitForList({{8, "udid-a", "Ay's iPad"}, {3, "udid-b", "Bee's iPhone"}})) << harness.transcript();

    daemon.detach(3);
    ASSERT_TRUE(harness.waitForList({{8, "udid-a", "Ay's iPad"}})) << harness.transcript();
    EXPECT_EQ(harness.logged("usbmux attached: "), (std::vector<std::string>{"usbmux attached: udid-b", "usbmux attached: udid-a"}));
    EXPECT_EQ(harness.logged("usbmux detached: "), (std::vector<std::string>{"usbmux detached: udid-b"}));
    EXPECT_TRUE(harness.logged("usbmux watcher: ").empty()) << harness.transcript();
}

TEST_F(UsbmuxDeviceWatcherIntegration, DaemonRestartClearsTheListAndTheWatcherComesBack)
{
    daemon.attach({1, "udid-a", "A"});
    daemon.attach({2, "udid-b", "B"});
    daemon.start();
    harness.startWatcher(path);
    const List both = {{1, "udid-a", "A"}, {2, "udid-b", "B"}};
    ASSERT_TRUE(harness.waitForList(both)) << harness.transcript();

    daemon.stop();
    // Losing the daemon is reported as an empty list, since no single detach events arrive for its
    // devices.
    ASSERT_TRUE(harness.waitForList({})) << harness.transcript();
    const auto failures = harness.logged("usbmux watcher: ");
    ASSERT_FALSE(failures.empty()) << harness.transcript();
    EXPECT_TRUE(failures.front().ends_with(" — retrying in 3s")) << failures.front();

    // The fake keeps its devices across a stop, so the same two return without being attached
    // again. The wait has to outlast the three-second retry delay.
    daemon.start();
    EXPECT_TRUE(harness.waitForList(both)) << harness.transcript();
}

TEST_F(UsbmuxDeviceWatcherIntegration, DaemonStartingLateIsFoundByTheRetries)
{
    daemon.attach({4, "udid-late", "Late"});
    harness.startWatcher(path);
    // Waiting for the first failure line guarantees that an attempt was made without a daemon, so
    // the later success must come from a retry.
    ASSERT_TRUE(harness.log().waitFor([](const std::vector<std::string>& lines) {
        return std::any_of(lines.begin(), lines.end(), [](const auto& line) { return line.starts_with("usbmux watcher: "); });
    })) << harness.transcript();
    // A failed first attempt reports nothing, not even an empty list; the daemon loss in the
    // previous test differs because devices had been listed.
    EXPECT_TRUE(harness.reports().empty());
    // The socket file is missing: the connection's own error text, then the retry.
    EXPECT_EQ(harness.logged("usbmux watcher: ").front(), "usbmux watcher: No such file or directory — retrying in 3s")
        << harness.transcript();

    daemon.start();
    EXPECT_TRUE(harness.waitForList({{4, "udid-late", "Late"}})) << harness.transcript();
}

} // namespace
} // namespace tarn
