// The USB device watcher against the fake daemon on a socket of the test's own, over real
// connections and queues: devices with their names, a daemon that goes away and comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include <unistd.h>

#include "support/fake_usbmuxd.h"
#include "watcher_harness.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using test::FakeUsbmuxd;
using List = test::WatcherHarness::List;

std::string socketPathForTest()
{
    static std::atomic<int> counter{0};
    return "/tmp/tarn-watcher-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".sock";
}

class UsbmuxDeviceWatcherIntegration : public ::testing::Test {
protected:
    std::string path = socketPathForTest();
    FakeUsbmuxd daemon{path};
    test::WatcherHarness harness;
};

TEST_F(UsbmuxDeviceWatcherIntegration, FollowsAttachAndDetachWithNames)
{
    daemon.attach({3, "udid-b", "USB", "Bee's iPhone"});
    daemon.start();
    harness.startWatcher(path);
    ASSERT_TRUE(harness.waitForList({{3, "udid-b", "Bee's iPhone"}})) << harness.transcript();

    daemon.attach({8, "udid-a", "USB", "Ay's iPad"});
    daemon.attach({9, "udid-net", "Network", "Elsewhere"});
    ASSERT_TRUE(harness.waitForList({{8, "udid-a", "Ay's iPad"}, {3, "udid-b", "Bee's iPhone"}})) << harness.transcript();

    daemon.detach(3);
    ASSERT_TRUE(harness.waitForList({{8, "udid-a", "Ay's iPad"}})) << harness.transcript();
    EXPECT_EQ(harness.logged("usbmux attached: "), (std::vector<std::string>{"usbmux attached: udid-b", "usbmux attached: udid-a"}));
    EXPECT_EQ(harness.logged("usbmux detached: "), (std::vector<std::string>{"usbmux detached: udid-b"}));
    EXPECT_TRUE(harness.logged("usbmux watcher: ").empty()) << harness.transcript();
}

TEST_F(UsbmuxDeviceWatcherIntegration, DaemonRestartClearsTheListAndTheWatcherComesBack)
{
    daemon.attach({1, "udid-a", "USB", "A"});
    daemon.attach({2, "udid-b", "USB", "B"});
    daemon.start();
    harness.startWatcher(path);
    const List both = {{1, "udid-a", "A"}, {2, "udid-b", "B"}};
    ASSERT_TRUE(harness.waitForList(both)) << harness.transcript();

    daemon.stop();
    ASSERT_TRUE(harness.waitForList({})) << harness.transcript();
    const auto failures = harness.logged("usbmux watcher: ");
    ASSERT_FALSE(failures.empty()) << harness.transcript();
    EXPECT_TRUE(failures.front().ends_with(" — retrying in 3s")) << failures.front();

    daemon.start();
    EXPECT_TRUE(harness.waitForList(both, 8s)) << harness.transcript();
}

TEST_F(UsbmuxDeviceWatcherIntegration, DaemonStartingLateIsFoundByTheRetries)
{
    daemon.attach({4, "udid-late", "USB", "Late"});
    harness.startWatcher(path);
    ASSERT_TRUE(harness.waitFor([](const auto&, const std::vector<std::string>& lines) {
        for (const auto& line : lines) {
            if (test::WatcherHarness::textOf(line).starts_with("usbmux watcher: ")) {
                return true;
            }
        }
        return false;
    })) << harness.transcript();
    EXPECT_TRUE(harness.reports().empty());
    // The socket file is missing: the connection's own error text, then the retry.
    EXPECT_EQ(harness.logged("usbmux watcher: ").front(), "usbmux watcher: No such file or directory — retrying in 3s")
        << harness.transcript();

    daemon.start();
    EXPECT_TRUE(harness.waitForList({{4, "udid-late", "Late"}}, 8s)) << harness.transcript();
}

} // namespace
} // namespace tarn
