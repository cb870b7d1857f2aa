// tarn-send --usb against tarn-receiver through the fake usbmuxd daemon, which tunnels the
// device port to the receiver's loopback port: the session over the cable, the pairing carried by
// a hello over the cable, and the statuses of a cable dial that finds no receiver.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/fake_usbmuxd.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"
#include "transport/usbmux_codec.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::FakeUsbmuxd;

constexpr std::uint16_t devicePort = 7100;
const std::string secretStoreLine = "could not save USB wireless pairing to Keychain";

bool logged(const ChildProcess& process, const std::string& text)
{
    for (const auto& line : process.lines()) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The senders capture the binary's private X display (see send_receive_test.cpp).
class UsbSendReceiveTest : public ::testing::Test {
protected:

    static ChildProcess receiver(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> all = {"--listen", "127.0.0.1:0"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return ChildProcess(TARN_RECEIVER_PATH, all);
    }
    static ChildProcess sender(const std::vector<std::string>& arguments) { return ChildProcess(TARN_SEND_PATH, arguments); }
    static std::string both(const ChildProcess& receiver, const ChildProcess& sender)
    {
        return "--- receiver\n" + receiver.transcript() + "--- sender\n" + sender.transcript();
    }

    test::TempFolder folder{"tarn-usb-e2e"};
    std::string path = (folder / "usbmuxd").string();
    // Every tarn-send of a test reaches the daemon of that test, through the variable the Linux
    // usbmuxd tools honour.
    test::ScopedEnvironment daemonAddress{"USBMUXD_SOCKET_ADDRESS", "UNIX:" + path};
    FakeUsbmuxd daemon{path};
};

TEST_F(UsbSendReceiveTest, SessionRunsOverTheCableAndTheHelloPairsTheReceiver)
{
    auto peer = receiver({"--id", "install-7", "--wifi-code", "K7M2-PQ4R"});
    const auto port = peer.listeningPort();
    ASSERT_TRUE(port);
    daemon.attach({1, "udid-other", "Other"});
    daemon.attach({2, "udid-cable", "Cable Phone"});
    daemon.forwardPort(2, devicePort, *port);
    daemon.start();

    auto send = sender({"--usb", "udid-cable", "--port", std::to_string(devicePort), "--name", "Cable Phone", "--duration", "4"});
    EXPECT_TRUE(send.waitForPrefix("status: Connected to Cable Phone")) << both(peer, send);
    const auto hello = peer.waitForPrefix(R"(sent: {"type":"hello")");
    ASSERT_TRUE(hello) << both(peer, send);
    EXPECT_NE(hello->find(R"("id":"install-7")"), std::string::npos) << *hello;
    EXPECT_NE(hello->find(R"("wifiCode":"K7M2-PQ4R")"), std::string::npos) << *hello;
    EXPECT_TRUE(peer.waitForLine([](const std::string& line) {
        return line == R"(recv: {"type":"welcome","pv":2,"min":1,"features":["text-input","display-mode","input-focus"],"mode":"mirror"})";
    })) << both(peer, send);
    EXPECT_TRUE(peer.waitForLine([](const std::string& line) {
        return line == R"(recv: {"type":"display-state","mode":"mirror","ready":true})";
    })) << both(peer, send);
    EXPECT_TRUE(peer.waitForPrefix(R"(recv: {"type":"pong","t":)")) << both(peer, send);
    EXPECT_TRUE(peer.waitForPrefix(R"(recv: {"type":"ping",)")) << both(peer, send);
    EXPECT_EQ(send.waitForExit(10s), 0) << both(peer, send);

    // The tunnel went to the chosen device's port, asked for with its bytes swapped.
    EXPECT_EQ(daemon.lastPortNumber(), Usbmux::swappedPort(devicePort));
    // A hello over the cable with an install ID and a Wi-Fi code is stored for later Wi-Fi use;
    // "K7M2-PQ4R" is no valid pairing code (20 characters), so storing it fails and says so. The
    // stored case is the pairing-code test next to the Wi-Fi ones.
    EXPECT_TRUE(logged(send, secretStoreLine)) << send.transcript();
}

TEST_F(UsbSendReceiveTest, HelloWithoutAWifiCodeStoresNothing)
{
    auto peer = receiver({"--id", "install-7"});
    const auto port = peer.listeningPort();
    ASSERT_TRUE(port);
    daemon.attach({3, "udid-cable", "Cable Phone"});
    daemon.forwardPort(3, devicePort, *port);
    daemon.start();

    // Without a UDID the first device listed is dialled.
    auto send = sender({"--usb", "--port", std::to_string(devicePort), "--duration", "2"});
    EXPECT_TRUE(send.waitForPrefix("status: Connected to iPhone / iPad")) << both(peer, send);
    EXPECT_TRUE(peer.waitForPrefix(R"(recv: {"type":"welcome")")) << both(peer, send);
    EXPECT_EQ(send.waitForExit(10s), 0) << both(peer, send);
    EXPECT_FALSE(logged(send, secretStoreLine)) << send.transcript();
}

TEST_F(UsbSendReceiveTest, CableDialsThatReachNoReceiverSayWhy)
{
    struct Case {
        std::string what;
        bool daemonRuns;
        bool deviceAttached;
        std::string status;
    };
    const Case cases[] = {
        {"nothing listens on the device's port", true, true, "status: 已找到设备，请在设备上打开 Tarn Display…"},
        {"no device attached", true, false, "status: Waiting for a USB device — plug in the iPhone or iPad…"},
        {"no daemon", false, false, "status: USB connection failed: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeUsbmuxd caseDaemon{path};
        if (c.deviceAttached) {
            caseDaemon.attach({5, "udid-asleep", "Asleep"});
        }
        if (c.daemonRuns) {
            caseDaemon.start();
        }
        auto send = sender({"--usb", "--port", std::to_string(devicePort), "--duration", "2.5"});
        EXPECT_TRUE(send.waitForLine([&](const std::string& line) { return line == c.status; })) << send.transcript();
        // The dial is repeated, a second apart, and nothing else is claimed meanwhile.
        EXPECT_TRUE(send.waitForLine([&, count = 0](const std::string& line) mutable { return line == c.status && ++count == 2; }))
            << send.transcript();
        EXPECT_EQ(send.waitForExit(10s), 0) << send.transcript();
        EXPECT_FALSE(logged(send, "status: Connected to")) << send.transcript();
    }
}

} // namespace
} // namespace tarn
