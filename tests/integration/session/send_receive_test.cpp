// tarn-send against tarn-receiver, two real processes over loopback TCP and TLS-PSK: the
// handshake bytes, pings, the update request, the silence rule, the outage grace period and
// the pairing failure, as a user of the command line sees them.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/xvfb.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

constexpr const char* key = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr const char* otherKey = "ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";


std::vector<std::string> with(std::vector<std::string> base, const std::vector<std::string>& more)
{
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

class SendReceiveTest : public ::testing::Test {
protected:
    // tarn-send counts screen capture as allowed only where an X display can be grabbed: the
    // senders here get a private one through $DISPLAY.
    static void SetUpTestSuite()
    {
        display = std::make_unique<test::Xvfb>();
        ASSERT_FALSE(display->display().empty()) << "Xvfb did not start";
        setenv("DISPLAY", display->display().c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        unsetenv("DISPLAY");
        display.reset();
    }

    static inline std::unique_ptr<test::Xvfb> display;

    static ChildProcess receiver(const std::vector<std::string>& arguments)
    {
        return ChildProcess(TARN_RECEIVER_PATH, with({"--listen", "127.0.0.1:0"}, arguments));
    }
    static ChildProcess sender(const std::vector<std::string>& arguments)
    {
        return ChildProcess(TARN_SEND_PATH, arguments);
    }
    static std::string tcp(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

    static std::string both(const ChildProcess& receiver, const ChildProcess& sender)
    {
        return "--- receiver\n" + receiver.transcript() + "--- sender\n" + sender.transcript();
    }
};

TEST_F(SendReceiveTest, HelloIsAnsweredWithWelcomeAndDisplayStateAndPingsWithPong)
{
    auto peer = receiver({});
    const auto port = peer.listeningPort();
    ASSERT_TRUE(port);
    auto send = sender({"--tcp", tcp(*port), "--name", "Test Phone", "--duration", "4"});

    EXPECT_TRUE(send.waitForPrefix("status: Connected to Test Phone")) << both(peer, send);
    EXPECT_TRUE(peer.waitForLine([](const std::string& line) {
        return line == R"(recv: {"type":"welcome","pv":2,"min":1,"features":["text-input","display-mode","input-focus"],"mode":"mirror"})";
    })) << both(peer, send);
    EXPECT_TRUE(peer.waitForLine([](const std::string& line) {
        // The screen of the test's display is being captured.
        return line == R"(recv: {"type":"display-state","mode":"mirror","ready":true})";
    })) << both(peer, send);
    EXPECT_TRUE(peer.waitForPrefix(R"(recv: {"type":"pong","t":)")) << both(peer, send);
    // The sender's own pings start two seconds after start.
    EXPECT_TRUE(peer.waitForPrefix(R"(recv: {"type":"ping","drops":)"))
        << both(peer, send);
    EXPECT_EQ(send.waitForExit(10s), 0) << both(peer, send);
}

TEST_F(SendReceiveTest, OldReceiverIsAskedToUpdateAfterWelcomeAndDisplayState)
{
    auto peer = receiver({"--pv", "0", "--device", "Old Phone"});
    const auto port = peer.listeningPort();
    ASSERT_TRUE(port);
    auto send = sender({"--tcp", tcp(*port), "--duration", "3"});

    const auto isControl = [](const std::string& type) {
        return [type](const std::string& line) { return line.rfind("recv: {", 0) == 0 && line.find("\"type\":\"" + type + "\"") != std::string::npos; };
    };
    ASSERT_TRUE(peer.waitForLine(isControl("updateRequired"))) << both(peer, send);
    const auto& lines = peer.lines();
    std::vector<std::string> order;
    for (const auto& line : lines) {
        for (const char* type : {"welcome", "display-state", "updateRequired"}) {
            if (isControl(type)(line)) {
                order.push_back(type);
            }
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"welcome", "display-state", "updateRequired"}));
    const auto update = peer.waitForLine(isControl("updateRequired"));
    EXPECT_NE(update->find("This Old Phone app is too old for this Mac."), std::string::npos) << *update;
    EXPECT_EQ(send.waitForExit(10s), 0) << both(peer, send);
}

TEST_F(SendReceiveTest, ZeroLengthHeaderStopsReadingAndTheSilentReceiverIsRedialled)
{
    auto peer = receiver({"--send", "at 0.5 raw-header 0"});
    const auto port = peer.listeningPort();
    ASSERT_TRUE(port);
    auto send = sender({"--tcp", tcp(*port), "--name", "Phone", "--duration", "20"});

    ASSERT_TRUE(peer.waitForPrefix("connected:")) << both(peer, send);
    const auto first = std::chrono::steady_clock::now();
    // Nothing the receiver sends counts any more; after five silent seconds the watchdog redials.
    EXPECT_TRUE(send.waitForPrefix("status: Phone is silent — keeping the display", 12s)) << both(peer, send);
    EXPECT_TRUE(peer.waitForLine(
        [count = 0](const std::string& line) mutable { return line.rfind("connected:", 0) == 0 && ++count == 2; }, 12s))
        << both(peer, send);
    const auto redialAfter = std::chrono::steady_clock::now() - first;
    EXPECT_LT(redialAfter, 11s);
    EXPECT_GT(redialAfter, 5s);
    send.signal(SIGINT);
    EXPECT_EQ(send.waitForExit(10s), 0) << both(peer, send);
}

TEST_F(SendReceiveTest, KilledReceiverIsRedialledUntilItsPortRefusesThreeTimes)
{
    auto peer = receiver({});
    const auto port = peer.listeningPort();
    ASSERT_TRUE(port);
    auto send = sender({"--tcp", tcp(*port), "--name", "Phone"});
    ASSERT_TRUE(send.waitForPrefix("status: Connected to Phone")) << both(peer, send);

    // With the receiver gone its port refuses every redial: after a connection that worked, the
    // third refusal in a row ends the session, well inside the ten seconds of grace.
    peer.signal(SIGKILL);
    const auto lost = std::chrono::steady_clock::now();
    EXPECT_TRUE(send.waitForPrefix("status: Connection lost — retrying for 10s…")) << send.transcript();
    EXPECT_EQ(send.waitForExit(20s), 2) << send.transcript();
    EXPECT_LT(std::chrono::steady_clock::now() - lost, 10s);
    EXPECT_TRUE(send.waitForLine([](const std::string& line) {
        return line.find("dial refused 3x — receiver app is gone, ending session") != std::string::npos;
    }, 1s)) << send.transcript();
    // The outage is announced once, however many redials it takes.
    int announced = 0;
    for (const auto& line : send.lines()) {
        announced += line == "status: Connection lost — retrying for 10s…";
    }
    EXPECT_EQ(announced, 1) << send.transcript();
}

TEST_F(SendReceiveTest, WifiWithTheRightKeyConnects)
{
    auto peer = receiver({"--psk", key, "--identity", "install-9"});
    const auto port = peer.listeningPort();
    ASSERT_TRUE(port);
    auto send = sender({"--wifi", tcp(*port), "--psk", key, "--id", "install-9", "--name", "Tablet", "--duration", "3"});
    EXPECT_TRUE(send.waitForPrefix("status: Connected to Tablet")) << both(peer, send);
    EXPECT_TRUE(peer.waitForPrefix(R"(recv: {"type":"welcome")")) << both(peer, send);
    EXPECT_EQ(send.waitForExit(10s), 0) << both(peer, send);
}

TEST_F(SendReceiveTest, WifiWithAWrongKeyEndsOnceWithoutRedialling)
{
    auto peer = receiver({"--psk", key, "--identity", "install-9"});
    const auto port = peer.listeningPort();
    ASSERT_TRUE(port);
    auto send = sender({"--wifi", tcp(*port), "--psk", otherKey, "--id", "install-9"});
    EXPECT_EQ(send.waitForExit(10s), 2) << both(peer, send);
    // The rejection reaches the owner first; whether the session's own "wireless authentication
    // failed" line still follows depends on how fast the owner stops it, so only the cause is checked.
    EXPECT_TRUE(send.waitForLine([](const std::string& line) {
        return line.find("connection failed: TLS") != std::string::npos;
    }, 1s)) << send.transcript();
    ASSERT_TRUE(peer.waitForPrefix("rejected:")) << peer.transcript();
    // Nothing dials again: the receiver sees no second attempt.
    EXPECT_FALSE(peer.waitForLine([count = 0](const std::string& line) mutable {
        return (line.rfind("rejected:", 0) == 0 || line.rfind("connected:", 0) == 0) && ++count == 2;
    }, 2500ms)) << peer.transcript();
}

TEST_F(SendReceiveTest, WithoutAScreenToCaptureTheConnectedSessionAsksForThePermission)
{
    auto peer = receiver({});
    const auto port = peer.listeningPort();
    ASSERT_TRUE(port);
    unsetenv("DISPLAY");
    auto send = sender({"--tcp", tcp(*port), "--name", "Phone", "--duration", "2"});
    setenv("DISPLAY", display->display().c_str(), 1);
    EXPECT_TRUE(send.waitForPrefix("status: Screen Recording permission needed — see Permissions below")) << both(peer, send);
    EXPECT_TRUE(peer.waitForPrefix(R"(recv: {"type":"welcome")")) << both(peer, send);
    EXPECT_EQ(send.waitForExit(10s), 0) << both(peer, send);
}

} // namespace
} // namespace tarn
