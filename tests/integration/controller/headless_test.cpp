// tarn-display --headless against tarn-receiver under Xvfb: the manual target of the preferences,
// a phone on the (fake) cable, what it prints for a person to follow, and its command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <csignal>

#include <nlohmann/json.hpp>

#include "support/avahi_daemon.h"
#include "support/child_process.h"
#include "support/fake_usbmuxd.h"
#include "support/temp_folder.h"
#include "support/xvfb.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

// Registered during static initialisation, so it is in place before the tests run. gtest owns the
// environment and deletes it; the variable exists only to make the call happen.
const auto* const xvfb = ::testing::AddGlobalTestEnvironment(new test::XvfbEnvironment());

// The port the program asks for on the phone. The fake usbmuxd maps it to whatever port the
// receiver really got, so the same number must go into the "port" preference.
constexpr std::uint16_t devicePort = 7100;

// Starts the real programs as child processes and judges them by their printed lines, exit codes
// and files. The usual order is receiver first, since its port is known only once it listens, then
// the preferences, then the program. gtest builds a new fixture for each test, so each has its own
// folder.
class HeadlessTest : public ::testing::Test {
protected:
    test::TempFolder folder{"tarn-headless"};
    // Built from `folder`, which therefore has to be declared first.
    std::string daemonPath = (folder / "usbmuxd").string();

    // Replaces the whole file, so keys left out are gone. The temporary stream closes at the end
    // of its statement, which leaves the file complete before a program is started.
    void writePreferences(const nlohmann::json& preferences)
    {
        std::filesystem::create_directories(folder / "config" / "TarnDisplay");
        std::ofstream(folder / "config" / "TarnDisplay" / "preferences.json") << preferences.dump();
    }

    nlohmann::json readPreferences() const
    {
        std::ifstream file(folder / "config" / "TarnDisplay" / "preferences.json");
        // With exceptions off, an absent or malformed file gives a discarded value. Calling
        // value() on it throws, so the test still fails.
        return nlohmann::json::parse(file, nullptr, false);
    }

    // The receiver ends with its first connection and writes its summary.
    ChildProcess receiver(const std::vector<std::string>& extra = {})
    {
        // Port 0 lets the system pick a free port, which tests read back through listeningPort();
        // fixed ports could clash between receivers. The ID install-9 is what the cable test later
        // expects to find in the preferences.
        std::vector<std::string> arguments = {"--listen", "127.0.0.1:0", "--once", "--no-decode", "--id", "install-9",
                                              "--summary-json", (folder / "summary.json").string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return ChildProcess(TARN_RECEIVER_PATH, arguments);
    }

    // The program with this test's own preferences, log folder, secret file and usbmuxd socket, in
    // the locale `locale` (English unless a test says otherwise).
    ChildProcess display(const std::vector<std::string>& arguments = {"--headless"},
                         const std::vector<std::string>& locale = {"LANGUAGE=", "LC_ALL=", "LC_MESSAGES=",
                                                                   "LANG=C.UTF-8"})
    {
        ChildProcess::Options options;
        // Errors join the normal output, so line waits and transcripts cover both.
        options.errors = ChildProcess::Errors::toOutput;
        options.noInput = true;
        // The list sets all four locale variables, so the language of the machine running the
        // tests can't decide the outcome.
        options.environment = locale;
        options.environment.insert(options.environment.end(), {"XDG_CONFIG_HOME=" + (folder / "config").string(),
                               "XDG_STATE_HOME=" + (folder / "state").string(),
                               "XDG_DATA_HOME=" + (folder / "data").string(),
                               "USBMUXD_SOCKET_ADDRESS=UNIX:" + daemonPath,
                               // No Secret Service: the private file store.
                               "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder / "no-bus").string()});
        return ChildProcess(TARN_DISPLAY_PATH, arguments, options);
    }

    // Read it only after the receiver has exited, since the file is written at its end.
    nlohmann::json summary() const
    {
        std::ifstream file(folder / "summary.json");
        return nlohmann::json::parse(file, nullptr, false);
    }

    // Streamed into expectations. gtest evaluates the streamed part only on failure, so the
    // transcripts are those of that moment.
    static std::string both(const ChildProcess& peer, const ChildProcess& program)
    {
        return "--- receiver\n" + peer.transcript() + "--- tarn-display\n" + program.transcript();
    }
};

bool startsWith(const std::string& line, std::string_view prefix)
{
    // Searching backwards from position 0 can match only at the start, so the rest of the line
    // isn't scanned.
    return line.rfind(prefix, 0) == 0;
}

// The receiver's once-a-second summary, once it has counted a video message.
bool receivedVideo(ChildProcess& peer)
{
    return peer
        .waitForLine([](const std::string& line) {
            // The blanks belong to the match. The leading one keeps a longer key that ends in
            // "video=" from counting, and the trailing one limits the exclusion to a count of
            // exactly zero: " video=0 " is refused, " video=12 " accepted.
            return startsWith(line, "summary: ") && line.find(" video=") != std::string::npos &&
                   line.find(" video=0 ") == std::string::npos;
        })
        .has_value();
}

TEST_F(HeadlessTest, TheManualTargetStreamsAndQuittingEndsItsSession)
{
    auto peer = receiver();
    const auto port = peer.listeningPort();
    ASSERT_TRUE(port);
    // The port is stored as a string, not a number.
    writePreferences({{"host", "127.0.0.1"}, {"port", std::to_string(*port)}, {"mode", "mirror"}});
    auto program = display();

    const auto manual = "device: usb:first \"Manual (127.0.0.1:" + std::to_string(*port) + ")\" USB";
    EXPECT_TRUE(program.waitForLine([&](const std::string& line) { return line == manual; })) << both(peer, program);
    EXPECT_TRUE(program.waitForPrefix("session usb:first: Mirroring to ")) << both(peer, program);
    EXPECT_TRUE(peer.waitForPrefix(R"(recv: {"type":"display-state","mode":"mirror","ready":true})"))
        << both(peer, program);

    EXPECT_TRUE(receivedVideo(peer)) << both(peer, program);

    ASSERT_TRUE(program.stop(SIGTERM, 10s)) << both(peer, program);
    // Exit code 0 shows that the program handled the signal and ended by itself; a process killed
    // by the signal would not report it.
    EXPECT_EQ(program.waitForExit(1s), 0);
    EXPECT_TRUE(program.waitForLine([](const std::string& line) { return line == "session usb:first: ended"; }));
    // The receiver was started with --once, so losing its only connection ends it. Waiting for
    // that comes before reading the summary.
    EXPECT_EQ(peer.waitForExit(10s), 0) << both(peer, program);
    // The fallback 0 turns an absent count into an ordinary failed comparison.
    EXPECT_GE(summary().value("video", 0), 1) << both(peer, program);
}

TEST_F(HeadlessTest, AnAttachedPhoneStreamsOverTheCableAndItsInstallIDIsRemembered)
{
    auto peer = receiver();
    const auto port = peer.listeningPort();
    ASSERT_TRUE(port);
    test::FakeUsbmuxd daemon(daemonPath);
    // 4 identifies this attachment, not the phone; the session is named after the UDID. Attaching
    // and forwarding before start() means the phone is already there when the program first asks.
    daemon.attach({4, "udid-cable", "Cable Phone"});
    daemon.forwardPort(4, devicePort, *port);
    daemon.start();
    // "port" is the phone's port here, not the receiver's own. The additional key is looked for
    // again after the quit.
    writePreferences({{"port", std::to_string(devicePort)}, {"mode", "mirror"}, {"otherProgramKey", 5}});
    auto program = display();

    EXPECT_TRUE(program.waitForLine([](const std::string& line) {
        return line == "device: device:udid-cable \"Cable Phone\" USB";
    })) << both(peer, program);
    EXPECT_TRUE(program.waitForPrefix("session usb:udid-cable: Mirroring to ")) << both(peer, program);
    EXPECT_TRUE(peer.waitForPrefix(R"(recv: {"type":"display-state","mode":"mirror","ready":true})"))
        << both(peer, program);
    // The session was made before the device's name was looked up, so it keeps the name it had.
    EXPECT_TRUE(program.waitForPrefix("session usb:udid-cable: Connected to iPhone / iPad")) << both(peer, program);
    EXPECT_TRUE(receivedVideo(peer)) << both(peer, program);

    // Interrupted with SIGINT, where the other tests use SIGTERM, so both ways of quitting are
    // covered.
    ASSERT_TRUE(program.stop(SIGINT, 10s)) << both(peer, program);
    EXPECT_EQ(program.waitForExit(1s), 0);
    EXPECT_EQ(peer.waitForExit(10s), 0) << both(peer, program);
    EXPECT_GE(summary().value("video", 0), 1) << both(peer, program);
    // The hello over the cable named the receiver's install ID: kept for this cable, with every
    // other key of the file.
    const auto stored = readPreferences();
    // The outer parentheses keep the preprocessor from splitting the macro's argument at the comma
    // inside the braces.
    EXPECT_EQ(stored.value("installIDByUDID", nlohmann::json::object()), (nlohmann::json{{"udid-cable", "install-9"}}));
    EXPECT_EQ(stored.value("otherProgramKey", 0), 5);
}

// A receiver announced over DNS-SD: --pair keeps its code and connects it over TLS-PSK; the next
// start connects it by itself, because it is remembered and paired.
TEST_F(HeadlessTest, PairingConnectsAnAnnouncedReceiverAndTheNextStartReconnectsIt)
{
    TARN_REQUIRE_AVAHI_DAEMON();
    const std::string code = "ABCDEFGHJKLMNPQRSTUV";
    writePreferences({{"mode", "mirror"}});
    // Both runs share one folder, so what the first stores is what the second starts from. Only
    // the first is given --pair and the code; clearing the folder in between would leave the
    // second with nothing to reconnect by.
    for (int run = 0; run < 2; ++run) {
        // A receiver serves one connection, so each run needs a new one, usually on another port.
        // Its identity stays the same, which is how it is still the paired one.
        auto peer = receiver({"--code", code, "--identity", "install-9"});
        const auto port = peer.listeningPort();
        ASSERT_TRUE(port);
        auto announcement = test::AvahiDaemon::shared().publish("Test Pad", "_tarndisplay._tcp", *port, {"id=install-9"});
        ASSERT_TRUE(announcement);
        // Paired too, but never connected by the user: not remembered, so never connected by itself.
        auto other = test::AvahiDaemon::shared().publish("Other Pad", "_tarndisplay._tcp", *port, {"id=install-9"});
        ASSERT_TRUE(other);
        std::vector<std::string> arguments = {"--headless"};
        if (run == 0) {
            arguments.insert(arguments.end(), {"--pair", "Test Pad", "--code-file", (folder / "code").string()});
            // The newline after the code must not be taken as part of it. The temporary stream has
            // closed before the program starts.
            std::ofstream(folder / "code") << code << "\n";
        }
        auto program = display(arguments);
        EXPECT_TRUE(program.waitForLine([](const std::string& line) {
            return line == "device: service:Test Pad \"Test Pad\" WiFi";
        }, 20s)) << both(peer, program);
        EXPECT_TRUE(program.waitForPrefix("session wifi:Test Pad: Mirroring to ", 20s)) << both(peer, program);
        EXPECT_TRUE(receivedVideo(peer)) << both(peer, program);
        // Other Pad must be seen in the list first; otherwise the absence of a session for it
        // below would prove nothing.
        EXPECT_TRUE(program.waitForLine([](const std::string& line) {
            return line == "device: service:Other Pad \"Other Pad\" WiFi";
        })) << both(peer, program);
        ASSERT_TRUE(program.stop(SIGTERM, 10s)) << both(peer, program);
        // Checked after the program has stopped, when no further session line can follow.
        for (const auto& line : program.lines()) {
            EXPECT_FALSE(startsWith(line, "session wifi:Other Pad")) << line;
        }
        EXPECT_EQ(program.waitForExit(1s), 0);
        EXPECT_EQ(peer.waitForExit(10s), 0) << both(peer, program);
        // Exactly one entry is expected after the second run too, so reconnecting must not add the
        // name again. A single string in braces builds a one-element JSON array.
        EXPECT_EQ(readPreferences().value("wifiRemembered", nlohmann::json::array()), (nlohmann::json{"wifi:Test Pad"}));
    }
}

// One phone on the cable and announced over Wi-Fi (two receiver processes play its two ends):
// its hello over the cable hands over the pairing code, pulling the cable moves the same session
// to Wi-Fi, plugging it in again moves it back.
TEST_F(HeadlessTest, PullingAndPluggingTheCableMovesTheSessionBetweenCableAndWifi)
{
    TARN_REQUIRE_AVAHI_DAEMON();
    const std::string code = "ABCDEFGHJKLMNPQRSTUV";
    // Runs for a set time instead of with --once, because this end has to accept a second
    // connection when the cable returns.
    auto cableEnd = ChildProcess(TARN_RECEIVER_PATH, {"--listen", "127.0.0.1:0", "--no-decode", "--id", "install-9",
                                                      "--wifi-code", code, "--duration", "60"});
    // The identity equals the cable end's ID, and the announcement below carries it too. That
    // shared ID lets the program treat both ends as one phone.
    auto wifiEnd = ChildProcess(TARN_RECEIVER_PATH, {"--listen", "127.0.0.1:0", "--no-decode", "--code", code,
                                                     "--identity", "install-9", "--duration", "60"});
    const auto cablePort = cableEnd.listeningPort();
    const auto wifiPort = wifiEnd.listeningPort();
    ASSERT_TRUE(cablePort && wifiPort);
    auto announcement = test::AvahiDaemon::shared().publish("Cable Phone", "_tarndisplay._tcp", *wifiPort,
                                                            {"id=install-9"});
    ASSERT_TRUE(announcement);
    test::FakeUsbmuxd daemon(daemonPath);
    daemon.attach({4, "udid-cable", "Cable Phone"});
    daemon.forwardPort(4, devicePort, *cablePort);
    daemon.start();
    writePreferences({{"port", std::to_string(devicePort)}, {"mode", "mirror"}});
    auto program = display();
    // A lambda, so the three transcripts are gathered only when an expectation fails.
    const auto all = [&] { return "--- cable\n" + cableEnd.transcript() + both(wifiEnd, program); };

    EXPECT_TRUE(program.waitForPrefix("session usb:udid-cable: Connected to ")) << all();
    EXPECT_TRUE(receivedVideo(cableEnd)) << all();
    // One line naming both ways shows that the two ends were merged into one device. It also means
    // Wi-Fi is known before the cable is pulled, which the failover depends on.
    EXPECT_TRUE(program.waitForLine([](const std::string& line) {
        return line == "device: device:udid-cable \"Cable Phone\" USB \u00B7 WiFi";
    })) << all();

    daemon.detach(4);
    // Matched as part of a line, so text may stand before or after it.
    EXPECT_TRUE(program.waitForLine([](const std::string& line) {
        return line.find("cable detached for usb:udid-cable \u2014 failing over to WiFi") != std::string::npos;
    })) << all();
    EXPECT_TRUE(wifiEnd.waitForPrefix(R"(recv: {"type":"display-state","mode":"mirror","ready":true})", 20s))
        << all();
    EXPECT_TRUE(receivedVideo(wifiEnd)) << all();

    // Plugging in again gives a new attachment number, 5, with the same UDID. The session has to
    // be recognised by the UDID, and the port must be forwarded again because the earlier rule
    // belonged to 4.
    daemon.attach({5, "udid-cable", "Cable Phone"});
    daemon.forwardPort(5, devicePort, *cablePort);
    EXPECT_TRUE(program.waitForLine([](const std::string& line) {
        return line.find("cable attached for usb:udid-cable \u2014 migrating to USB") != std::string::npos;
    })) << all();
    int connections = 0;
    EXPECT_TRUE(cableEnd.waitForLine([&](const std::string& line) {
        // The prefix is tested first, so other lines don't raise the counter. Connection one is
        // from the start of the test; the second shows the session is back on the cable.
        return startsWith(line, "connected: ") && ++connections == 2;
    }, 20s)) << all();

    ASSERT_TRUE(program.stop(SIGTERM, 10s)) << all();
    EXPECT_EQ(program.waitForExit(1s), 0);
    // One session all along: it never ended before the quit, and no other was made.
    for (const auto& line : program.lines()) {
        if (startsWith(line, "session ")) {
            EXPECT_TRUE(startsWith(line, "session usb:udid-cable: ")) << line;
        }
    }
    EXPECT_EQ(std::count(program.lines().begin(), program.lines().end(), "session usb:udid-cable: ended"), 1);
}

// The Avahi daemon restarts under the running program: discovery says so, heals by itself, and a
// receiver announced afterwards is found.
TEST_F(HeadlessTest, DiscoveryHealsWhenTheAvahiDaemonRestarts)
{
    TARN_REQUIRE_AVAHI_DAEMON();
    // The stored language takes precedence over the C.UTF-8 locale that display() sets, so the
    // status lines compared below are the Chinese ones.
    writePreferences({{"interfaceLanguage", "zh-Hans"}});
    auto program = display();
    // Waits for the nth line equal to `wanted`. The counter starts afresh on each call, so lines
    // printed earlier count as well.
    const auto line = [&program](const std::string& wanted, int nth = 1) {
        int seen = 0;
        return program.waitForLine([&](const std::string& l) { return l == wanted && ++seen == nth; }, 20s).has_value();
    };
    EXPECT_TRUE(line("wireless: 同一 Wi-Fi 的设备会自动出现在列表中")) << program.transcript();

    auto& daemon = test::AvahiDaemon::shared();
    ASSERT_TRUE(daemon.stop());
    EXPECT_TRUE(line("wireless: 请连接同一 Wi-Fi，并在系统设置中允许 Tarn Display 访问本地网络")) << program.transcript();
    ASSERT_TRUE(daemon.start());
    // The second occurrence is asked for because the one printed at the start would satisfy the
    // wait at once, without any healing.
    EXPECT_TRUE(line("wireless: 同一 Wi-Fi 的设备会自动出现在列表中", 2)) << program.transcript();

    // Published only after the recovery, so only a browse that works again can find it. Just the
    // listing is checked; no receiver stands behind the port.
    auto announcement = daemon.publish("Late Pad", "_tarndisplay._tcp", 9, {"id=late"});
    ASSERT_TRUE(announcement);
    EXPECT_TRUE(line("device: service:Late Pad \"Late Pad\" WiFi")) << program.transcript();
    ASSERT_TRUE(program.stop(SIGTERM, 10s)) << program.transcript();
    EXPECT_EQ(program.waitForExit(1s), 0);
}

// Three receivers at once, one per way of connecting: each gets a stream of its own.
TEST_F(HeadlessTest, ACableAWifiAndTheManualReceiverStreamAtOnce)
{
    TARN_REQUIRE_AVAHI_DAEMON();
    const std::string code = "ABCDEFGHJKLMNPQRSTUV";
    auto manualEnd = ChildProcess(TARN_RECEIVER_PATH, {"--listen", "127.0.0.1:0", "--no-decode", "--duration", "60"});
    auto cableEnd = ChildProcess(TARN_RECEIVER_PATH,
                                 {"--listen", "127.0.0.1:0", "--no-decode", "--id", "cable-1", "--duration", "60"});
    auto wifiEnd = ChildProcess(TARN_RECEIVER_PATH, {"--listen", "127.0.0.1:0", "--no-decode", "--code", code,
                                                     "--identity", "wifi-2", "--duration", "60"});
    const auto manualPort = manualEnd.listeningPort();
    const auto cablePort = cableEnd.listeningPort();
    const auto wifiPort = wifiEnd.listeningPort();
    // All three ports are needed below, and each is dereferenced without another check.
    ASSERT_TRUE(manualPort && cablePort && wifiPort);
    auto announcement = test::AvahiDaemon::shared().publish("Wifi Pad", "_tarndisplay._tcp", *wifiPort, {"id=wifi-2"});
    ASSERT_TRUE(announcement);
    // The manual target and the cable share the "port" setting.
    test::FakeUsbmuxd daemon(daemonPath);
    daemon.attach({6, "udid-three", "Cable Pad"});
    daemon.forwardPort(6, *manualPort, *cablePort);
    daemon.start();
    writePreferences({{"host", "127.0.0.1"}, {"port", std::to_string(*manualPort)}, {"mode", "mirror"}});
    std::ofstream(folder / "code") << code << "\n";
    auto program = display({"--headless", "--pair", "Wifi Pad", "--code-file", (folder / "code").string()});
    const auto all = [&] {
        return "--- manual\n" + manualEnd.transcript() + "--- cable\n" + cableEnd.transcript() + both(wifiEnd, program);
    };

    EXPECT_TRUE(receivedVideo(cableEnd)) << all();
    EXPECT_TRUE(receivedVideo(manualEnd)) << all();
    EXPECT_TRUE(receivedVideo(wifiEnd)) << all();
    // Each way of connecting has its own session name: by UDID, the fixed manual ID, and by
    // service name.
    for (const auto* prefix : {"session usb:udid-three: Mirroring to ", "session usb:first: Mirroring to ",
                               "session wifi:Wifi Pad: Mirroring to "}) {
        EXPECT_TRUE(program.waitForPrefix(prefix)) << prefix << "\n" << all();
    }
    ASSERT_TRUE(program.stop(SIGTERM, 15s)) << all();
    EXPECT_EQ(program.waitForExit(1s), 0);
}

TEST_F(HeadlessTest, WithNothingAroundItListsNoDevicesAndQuitsCleanly)
{
    auto program = display();
    // Waiting for this line shows that the program got as far as reporting its devices, so the
    // lack of session lines below means something.
    EXPECT_TRUE(program.waitForLine([](const std::string& line) { return line == "devices: none"; }))
        << program.transcript();
    ASSERT_TRUE(program.stop(SIGTERM, 10s)) << program.transcript();
    EXPECT_EQ(program.waitForExit(1s), 0);
    for (const auto& line : program.lines()) {
        EXPECT_FALSE(startsWith(line, "session ")) << line;
    }
}

// The status lines read in the interface language: the stored choice, else the locale's
// languages as LANGUAGE, LC_ALL and LANG give them, in that order.
TEST_F(HeadlessTest, StatusLinesFollowTheInterfaceLanguageAndTheLocale)
{
    struct Case {
        std::optional<std::string> stored;
        std::vector<std::string> locale;
        bool chinese;
    };
    // Each row differs in what should decide. In the fourth, the LANGUAGE list zh_CN:en outranks
    // an English LANG; in the last two, the stored choice outranks a locale of the other language.
    const Case cases[] = {
        {std::nullopt, {"LANGUAGE=", "LC_ALL=", "LC_MESSAGES=", "LANG=en_US.UTF-8"}, false},
        {std::nullopt, {"LANGUAGE=", "LC_ALL=", "LC_MESSAGES=", "LANG=zh_CN.UTF-8"}, true},
        {std::nullopt, {"LANGUAGE=", "LC_ALL=zh_CN.UTF-8", "LC_MESSAGES=", "LANG=en_US.UTF-8"}, true},
        {std::nullopt, {"LANGUAGE=zh_CN:en", "LC_ALL=", "LC_MESSAGES=", "LANG=en_US.UTF-8"}, true},
        {std::nullopt, {"LANGUAGE=", "LC_ALL=", "LC_MESSAGES=", "LANG=C"}, false},
        {"en", {"LANGUAGE=", "LC_ALL=", "LC_MESSAGES=", "LANG=zh_CN.UTF-8"}, false},
        {"zh-Hans", {"LANGUAGE=", "LC_ALL=", "LC_MESSAGES=", "LANG=en_US.UTF-8"}, true},
    };
    for (const auto& c : cases) {
        // Indexing by position requires each row to list LANGUAGE, LC_ALL, LC_MESSAGES and LANG in
        // that order; the third is left out of the label.
        const std::string name = c.stored.value_or("system") + " " + c.locale[0] + " " + c.locale[1] + " " + c.locale[3];
        // Clears the choice stored by the case before, so a row without one really starts with no
        // preferences file.
        std::filesystem::remove_all(folder / "config");
        if (c.stored) {
            writePreferences({{"interfaceLanguage", *c.stored}});
        }
        auto program = display({"--headless"}, c.locale);
        const auto wireless = program.waitForLine([](const std::string& line) { return startsWith(line, "wireless: "); });
        ASSERT_TRUE(wireless) << name << "\n" << program.transcript();
        // Tells the languages apart by bytes: the Chinese text has bytes of 0x80 and above, the
        // English none. The cast matters where char is signed: the byte 0xE5 would read as -27,
        // pass as below 0x80, and make Chinese look like ASCII.
        const bool ascii = std::ranges::all_of(*wireless, [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
        EXPECT_EQ(!ascii, c.chinese) << name << ": " << *wireless;
        ASSERT_TRUE(program.stop(SIGTERM, 10s)) << program.transcript();
        EXPECT_EQ(program.waitForExit(1s), 0);
    }
}

TEST_F(HeadlessTest, BadCommandLinesExit64)
{
    // The rows cover an unknown option, --pair without --headless, a name without a code and a
    // code without a name, a code that is too short, a code given in two ways, a code file that
    // can't be read, a repeated option and an option lacking its value.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--pair", "Pad", "--code", "ABCDEFGHJKLMNPQRSTUV"},
        {"--headless", "--pair", "Pad"},
        {"--headless", "--code", "ABCDEFGHJKLMNPQRSTUV"},
        {"--headless", "--pair", "Pad", "--code", "SHORT"},
        {"--headless", "--pair", "Pad", "--code", "ABCDEFGHJKLMNPQRSTUV", "--code-file", "-"},
        {"--headless", "--pair", "Pad", "--code-file", "/nonexistent/code"},
        {"--headless", "--headless"},
        {"--pair"},
    };
    for (const auto& arguments : cases) {
        auto program = display(arguments);
        // A command line wrongly accepted would leave the program running, and the wait would end
        // without a 64.
        EXPECT_EQ(program.waitForExit(10s), 64) << arguments.front() << "\n" << program.transcript();
    }
    auto help = display({"--help"});
    // Asking for help is not a mistake, so it exits 0.
    EXPECT_EQ(help.waitForExit(10s), 0);
    EXPECT_TRUE(help.waitForPrefix("usage: tarn-display")) << help.transcript();
}

} // namespace
} // namespace tarn
