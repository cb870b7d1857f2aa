// tarn-send against tarn-receiver, two real processes over loopback TCP and TLS-PSK: the
// handshake bytes, pings, the update request, the silence rule, the outage grace period and
// the pairing failure, pairing codes typed, given on standard input, kept and received over the
// cable, as a user of the command line sees them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/fake_usbmuxd.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"
#include "support/xvfb.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

constexpr const char* key = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr const char* otherKey = "ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr const char* code = "ABCDEFGHJKLMNPQRSTUV";
constexpr const char* otherCode = "23456789ABCDEFGHJKLM";


// tarn-send counts screen capture as allowed only where an X display can be grabbed: the senders
// of this binary (here and over the cable) get a private one through $DISPLAY.
const auto* const xvfb = ::testing::AddGlobalTestEnvironment(new test::XvfbEnvironment());

// Opens a TCP connection to `port` on 127.0.0.1 and closes it at once; returns the local port it
// came from (0 when nothing accepted).
std::uint16_t knock(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::uint16_t from = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        sockaddr_in local{};
        socklen_t size = sizeof local;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
        from = ntohs(local.sin_port);
    }
    ::close(fd);
    return from;
}

std::vector<std::string> with(std::vector<std::string> base, const std::vector<std::string>& more)
{
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

class SendReceiveTest : public ::testing::Test {
protected:
    static ChildProcess receiver(const std::vector<std::string>& arguments)
    {
        return ChildProcess(TARN_RECEIVER_PATH, with({"--listen", "127.0.0.1:0"}, arguments));
    }
    static ChildProcess sender(const std::vector<std::string>& arguments)
    {
        return ChildProcess(TARN_SEND_PATH, arguments);
    }
    static std::string tcp(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

    // A Wi-Fi sender whose key the receiver does not share ends its session once (exit 2) with a
    // TLS failure, and dials no second time.
    static void expectRejectedOnce(const std::vector<std::string>& receiverKey, const std::vector<std::string>& senderKey)
    {
        auto peer = receiver(receiverKey);
        const auto port = peer.listeningPort();
        ASSERT_TRUE(port);
        auto send = sender(with({"--wifi", tcp(*port)}, senderKey));
        EXPECT_EQ(send.waitForExit(10s), 2) << both(peer, send);
        // The rejection reaches the owner first; whether the session's own "wireless authentication
        // failed" line still follows depends on how fast the owner stops it, so only the cause is checked.
        EXPECT_TRUE(send.waitForLine([](const std::string& line) {
            return line.find("connection failed: TLS") != std::string::npos;
        }, 1s)) << send.transcript();
        ASSERT_TRUE(peer.waitForPrefix("rejected:")) << peer.transcript();
        // Nothing dialled again before the sender ended: the receiver takes one connection at a
        // time, in order, so a knock of ours after the end is answered after any second attempt.
        const std::uint16_t knocked = knock(*port);
        ASSERT_NE(knocked, 0);
        const std::string knockLine = "rejected: 127.0.0.1:" + std::to_string(knocked) + ":";
        ASSERT_TRUE(peer.waitForPrefix(knockLine)) << peer.transcript();
        const auto& lines = peer.lines();
        const auto knockAt = std::find_if(lines.begin(), lines.end(), [&](const auto& line) { return line.starts_with(knockLine); });
        EXPECT_EQ(std::count_if(lines.begin(), knockAt, [](const std::string& line) {
                      return line.starts_with("rejected:") || line.starts_with("connected:");
                  }), 1) << peer.transcript();
    }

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
    // The answer to the hello goes out in one piece; capture announces its own display-state
    // before or after it, whichever comes first.
    const auto welcome = std::find(order.begin(), order.end(), "welcome");
    ASSERT_GE(order.end() - welcome, 3) << both(peer, send);
    EXPECT_EQ(std::vector<std::string>(welcome, welcome + 3),
              (std::vector<std::string>{"welcome", "display-state", "updateRequired"}))
        << both(peer, send);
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
    // Nothing the receiver sends counts any more; after five silent seconds the watchdog redials
    // (when, exactly, is the sender's liveness tests' business, in virtual time).
    EXPECT_TRUE(send.waitForPrefix("status: Phone is silent — keeping the display", 20s)) << both(peer, send);
    EXPECT_TRUE(peer.waitForLine(
        [count = 0](const std::string& line) mutable { return line.rfind("connected:", 0) == 0 && ++count == 2; }, 20s))
        << both(peer, send);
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
    // third refusal in a row ends the session before the ten seconds of grace run out, which the
    // line below says (the grace itself is timed by the sender's lifecycle tests, in virtual time).
    peer.signal(SIGKILL);
    EXPECT_TRUE(send.waitForPrefix("status: Connection lost — retrying for 10s…")) << send.transcript();
    EXPECT_EQ(send.waitForExit(20s), 2) << send.transcript();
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
    expectRejectedOnce({"--psk", key, "--identity", "install-9"}, {"--psk", otherKey, "--id", "install-9"});
}

TEST_F(SendReceiveTest, WifiWithThePairingCodeConnects)
{
    auto peer = receiver({"--code", code, "--identity", "install-9"});
    const auto port = peer.listeningPort();
    ASSERT_TRUE(port);
    // Typed in groups and lower case, as a user copies it from the receiver's screen.
    auto send = sender({"--wifi", tcp(*port), "--code", "abcd-efgh-jklm-npqr-stuv", "--id", "install-9", "--name",
                        "Tablet", "--duration", "3"});
    EXPECT_TRUE(send.waitForPrefix("status: Connected to Tablet")) << both(peer, send);
    EXPECT_TRUE(peer.waitForPrefix(R"(recv: {"type":"welcome")")) << both(peer, send);
    EXPECT_EQ(send.waitForExit(10s), 0) << both(peer, send);
}

TEST_F(SendReceiveTest, WifiWithThePairingCodeOnStandardInputConnectsAndKeepsItOffTheCommandLine)
{
    test::TempFolder temp{"tarn-code-input"};
    const std::string typed = "abcd-efgh-jklm-npqr-stuv";
    test::writeFile(temp / "code", typed + "\n");
    auto peer = receiver({"--code", code, "--identity", "install-9"});
    const auto port = peer.listeningPort();
    ASSERT_TRUE(port);
    auto send = ChildProcess(TARN_SEND_PATH,
                             {"--wifi", tcp(*port), "--code-file", "-", "--id", "install-9", "--name", "Tablet"},
                             ChildProcess::Options{.inputFile = temp / "code"});
    EXPECT_TRUE(send.waitForPrefix("status: Connected to Tablet")) << both(peer, send);
    EXPECT_TRUE(peer.waitForPrefix(R"(recv: {"type":"welcome")")) << both(peer, send);

    // What every user of the machine sees of the running sender (its words joined by NULs).
    const std::string commandLine = test::readFile("/proc/" + std::to_string(send.processId()) + "/cmdline");
    EXPECT_NE(commandLine.find("--code-file"), std::string::npos) << "not the sender's command line: " << commandLine;
    EXPECT_EQ(commandLine.find(typed), std::string::npos) << commandLine;
    EXPECT_EQ(commandLine.find(code), std::string::npos) << commandLine;
    send.signal(SIGINT);
    EXPECT_EQ(send.waitForExit(10s), 0) << both(peer, send);
    for (const auto& line : send.lines()) {
        EXPECT_EQ(line.find(code), std::string::npos) << "the code reached the log: " << line;
    }
}

TEST_F(SendReceiveTest, WifiWithAnotherCodeEndsOnceWithoutRedialling)
{
    expectRejectedOnce({"--code", code, "--identity", "install-9"}, {"--code", otherCode, "--id", "install-9"});
}

// The codes go to the file store of a private data folder: no session bus is reachable.
class PairingCodeStoreTest : public SendReceiveTest {
protected:
    test::TempFolder temp{"tarn-pairing"};
    const std::filesystem::path folder = temp.path();
    test::ScopedEnvironment dataHome{"XDG_DATA_HOME", folder.string()};
    test::ScopedEnvironment runtimeDir{"XDG_RUNTIME_DIR", folder.string()};
    test::ScopedEnvironment noBus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
    test::ScopedEnvironment usbmuxdSocket{"USBMUXD_SOCKET_ADDRESS", std::nullopt};
};

TEST_F(PairingCodeStoreTest, CodeReceivedOverTheCableIsUsedForWifiLater)
{
    // Without a stored code there is nothing to dial with.
    auto unpaired = sender({"--wifi", "127.0.0.1:9", "--id", "install-9"});
    EXPECT_EQ(unpaired.waitForExit(10s), 1) << unpaired.transcript();
    EXPECT_TRUE(unpaired.waitForLine([](const std::string& line) {
        return line == "tarn-send: no pairing code is stored for install-9 — give --code";
    }, 1s)) << unpaired.transcript();

    // Over the cable the receiver's hello carries its code, which the sender keeps.
    {
        auto cabled = receiver({"--id", "install-9", "--wifi-code", "abcd efgh jklm npqr stuv"});
        const auto port = cabled.listeningPort();
        ASSERT_TRUE(port);
        test::FakeUsbmuxd usbmuxd((folder / "usbmuxd").string());
        usbmuxd.start();
        usbmuxd.attach({1, "UDID-A", "Pad"});
        usbmuxd.forwardPort(1, 7000, *port);
        test::ScopedEnvironment socket("USBMUXD_SOCKET_ADDRESS", "UNIX:" + usbmuxd.path());
        auto send = sender({"--usb", "--port", "7000", "--duration", "3"});
        EXPECT_TRUE(send.waitForPrefix("status: Connected to")) << both(cabled, send);
        EXPECT_EQ(send.waitForExit(10s), 0) << both(cabled, send);
        EXPECT_FALSE(send.waitForLine([](const std::string& line) {
            return line.find("could not save USB wireless pairing") != std::string::npos;
        }, 100ms)) << send.transcript();
        EXPECT_TRUE(send.waitForLine([this](const std::string& line) {
            return line.ends_with("wireless pairing codes are kept in " +
                                  (folder / "TarnDisplay" / "wireless-codes.json").string());
        }, 100ms)) << send.transcript();
        for (const auto& line : send.lines()) {
            EXPECT_EQ(line.find(code), std::string::npos) << "the code reached the log: " << line;
        }
    }

    // Over Wi-Fi the kept code makes the key.
    auto peer = receiver({"--code", code, "--identity", "install-9"});
    const auto port = peer.listeningPort();
    ASSERT_TRUE(port);
    auto send = sender({"--wifi", tcp(*port), "--id", "install-9", "--name", "Tablet", "--duration", "3"});
    EXPECT_TRUE(send.waitForPrefix("status: Connected to Tablet")) << both(peer, send);
    EXPECT_EQ(send.waitForExit(10s), 0) << both(peer, send);
}

TEST_F(SendReceiveTest, WithoutAScreenToCaptureTheConnectedSessionAsksForThePermission)
{
    auto peer = receiver({});
    const auto port = peer.listeningPort();
    ASSERT_TRUE(port);
    auto send = [&] {
        test::ScopedEnvironment noDisplay("DISPLAY", std::nullopt);
        return sender({"--tcp", tcp(*port), "--name", "Phone", "--duration", "2"});
    }();
    EXPECT_TRUE(send.waitForPrefix("status: Screen Recording permission needed — see Permissions below")) << both(peer, send);
    EXPECT_TRUE(peer.waitForPrefix(R"(recv: {"type":"welcome")")) << both(peer, send);
    EXPECT_EQ(send.waitForExit(10s), 0) << both(peer, send);
}

} // namespace
} // namespace tarn
