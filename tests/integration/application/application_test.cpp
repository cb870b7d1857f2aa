// tarn-display with its window under Xvfb: the manual target of the preferences streams to
// tarn-receiver, the window shows its session row, quitting saves the window's picture and ends
// the session; a second start only brings the running window to the front.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/xvfb.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

// Initialising this variable registers the environment before main runs the tests, and googletest
// sets it up before the first of them. Googletest owns the object and deletes it, so nothing here
// may.
const auto* const xvfb = ::testing::AddGlobalTestEnvironment(new test::XvfbEnvironment());

// Googletest builds a new fixture for each test, so preferences, logs and sockets left by one test
// are not seen by the next.
class ApplicationTest : public ::testing::Test {
protected:
    test::TempFolder folder{"tarn-application"};

    void SetUp() override
    {
        // The folder is created with permissions that depend on the umask, so the mode is set in a
        // second step: a runtime folder must be open to its owner alone.
        std::filesystem::create_directories(folder / "run");
        ::chmod((folder / "run").c_str(), 0700);
    }

    // Call this before display(). The stream is a temporary that closes at the end of its
    // statement, so the file is complete when the program starts.
    void writePreferences(const nlohmann::json& preferences)
    {
        std::filesystem::create_directories(folder / "config" / "TarnDisplay");
        std::ofstream(folder / "config" / "TarnDisplay" / "preferences.json") << preferences.dump();
    }

    // Port 0 lets the system pick a free port, which the test reads back with listeningPort().
    // With --once the receiver exits by itself after its session, and the first test waits for
    // that exit.
    ChildProcess receiver()
    {
        return ChildProcess(TARN_RECEIVER_PATH, {"--listen", "127.0.0.1:0", "--once", "--no-decode", "--id",
                                                 "install-9", "--summary-json", (folder / "summary.json").string()});
    }

    // The program with this test's own preferences, log, runtime folder and no usbmuxd or D-Bus.
    ChildProcess display(const std::vector<std::string>& arguments)
    {
        ChildProcess::Options options;
        options.errors = ChildProcess::Errors::toOutput;
        options.noInput = true;
        // Both socket addresses name paths in the test's folder that nothing creates, so
        // connecting fails instead of reaching the services of the machine. Programs started
        // within one test share all these folders.
        options.environment = {"XDG_CONFIG_HOME=" + (folder / "config").string(),
                               "XDG_STATE_HOME=" + (folder / "state").string(),
                               "XDG_DATA_HOME=" + (folder / "data").string(),
                               "XDG_RUNTIME_DIR=" + (folder / "run").string(),
                               "USBMUXD_SOCKET_ADDRESS=UNIX:" + (folder / "no-usbmuxd").string(),
                               "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder / "no-bus").string()};
        return ChildProcess(TARN_DISPLAY_PATH, arguments, options);
    }

    // A failed wait on one program may have its cause in the other, so failure messages carry both
    // transcripts.
    static std::string both(const ChildProcess& peer, const ChildProcess& program)
    {
        return "--- receiver\n" + peer.transcript() + "--- tarn-display\n" + program.transcript();
    }
};

bool startsWith(const std::string& line, std::string_view prefix)
{
    // Searching backwards from position 0 can match only at the start of the line; find would go
    // on through the rest of it.
    return line.rfind(prefix, 0) == 0;
}

// Width and height from a PNG file's header.
std::pair<std::uint32_t, std::uint32_t> pngSize(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    // Zeroed so that a missing or short file gives a size with zeros, which then fails the minimum
    // size check, rather than stray memory.
    unsigned char header[24] = {};
    file.read(reinterpret_cast<char*>(header), sizeof header);
    // PNG stores its numbers with the highest byte first: 00 00 01 E0 is 256 + 224 = 480.
    auto big = [&](int at) {
        return std::uint32_t(header[at]) << 24 | std::uint32_t(header[at + 1]) << 16 |
               std::uint32_t(header[at + 2]) << 8 | std::uint32_t(header[at + 3]);
    };
    // The 8-byte signature, the 4-byte chunk length and the 4-byte "IHDR" name come first, so the
    // width starts at byte 16 and the height at byte 20.
    return {big(16), big(20)};
}

TEST_F(ApplicationTest, TheWindowShowsTheStreamingSessionAndQuittingEndsIt)
{
    // The receiver has to start first, because the preferences need the port it was given.
    auto peer = receiver();
    const auto port = peer.listeningPort();
    ASSERT_TRUE(port);
    writePreferences({{"host", "127.0.0.1"}, {"port", std::to_string(*port)}, {"mode", "mirror"},
                      {"interfaceLanguage", "en"}});
    const auto picture = folder / "window.png";
    auto program = display({"--screenshot", picture.string()});

    // A summary counts only once video has arrived: a line with " video=0 " is passed over and the
    // wait goes on, while one with " video=12 " ends it.
    EXPECT_TRUE(peer.waitForLine([](const std::string& line) {
        return startsWith(line, "summary: ") && line.find(" video=") != std::string::npos &&
               line.find(" video=0 ") == std::string::npos;
    })) << both(peer, program);
    // A moment for the window to render the status the receiver's hello brought.
    std::this_thread::sleep_for(1s);
    // The picture is written on quitting, so the program has to stop in an orderly way, with
    // status 0, before the file is read.
    ASSERT_TRUE(program.stop(SIGTERM, 15s)) << both(peer, program);
    EXPECT_EQ(program.waitForExit(1s), 0) << both(peer, program);

    EXPECT_TRUE(program.waitForLine([](const std::string& line) { return startsWith(line, "window: Tarn Display"); }))
        << both(peer, program);
    // The manual target takes the place of the first USB device, hence the "usb" in the row's name
    // and in its status.
    const auto row = program.waitForLine([](const std::string& line) { return startsWith(line, "session-row:usb:first: "); });
    ASSERT_TRUE(row) << both(peer, program);
    EXPECT_NE(row->find("Manual (127.0.0.1:" + std::to_string(*port) + ")"), std::string::npos) << *row;
    // The status in English, not a raw status line nor a key: "Connected" once the receiver answered.
    EXPECT_NE(row->find("USB \u00B7 "), std::string::npos) << *row;
    EXPECT_EQ(row->find("status."), std::string::npos) << *row;
    EXPECT_EQ(row->find("Starting"), std::string::npos) << *row << both(peer, program);
    EXPECT_TRUE(program.waitForLine([&](const std::string& line) { return line == "picture: " + picture.string(); }));
    const auto [width, height] = pngSize(picture);
    EXPECT_GE(width, 480u);
    EXPECT_GE(height, 580u);

    // Nothing stops the receiver here: its own exit with status 0 shows that the session ended
    // when the window quit.
    EXPECT_EQ(peer.waitForExit(10s), 0) << both(peer, program);
}

TEST_F(ApplicationTest, ASecondStartBringsTheRunningWindowForward)
{
    auto first = display({"--quit-after", "30"});
    ASSERT_TRUE(first.waitForLine([](const std::string& line) { return line.find("Tarn Display 0.") != std::string::npos; }))
        << first.transcript();
    // The first start listens once its window is up.
    std::this_thread::sleep_for(1s);
    // Started without arguments, so nothing but finding the first program can make it exit this
    // soon.
    auto second = display({});
    EXPECT_EQ(second.waitForExit(10s), 0) << second.transcript();
    EXPECT_TRUE(second.waitForPrefix("Tarn Display is already running")) << second.transcript();
    // The first program must still be there to stop: the second start may neither end it nor take
    // its place.
    EXPECT_TRUE(first.stop(SIGINT, 15s)) << first.transcript();
    EXPECT_EQ(first.waitForExit(1s), 0) << first.transcript();
}

TEST_F(ApplicationTest, WithoutADisplayItSaysWhyInsteadOfFailingSilently)
{
    struct Case {
        std::vector<std::string> environment;
        std::string says;
    };
    // The empty DISPLAY hides the Xvfb display. A Wayland name that leads nowhere must be repeated
    // in the message; with no display named at all, the message must point to --headless.
    const Case cases[] = {
        {{"DISPLAY=", "WAYLAND_DISPLAY=tarn-no-compositor-0"}, "the Wayland display tarn-no-compositor-0 cannot be reached"},
        {{"DISPLAY=", "WAYLAND_DISPLAY="}, "tarn-display --headless runs without one"},
    };
    for (const auto& [environment, says] : cases) {
        ChildProcess::Options options;
        options.errors = ChildProcess::Errors::toOutput;
        options.noInput = true;
        options.environment = environment;
        // Added to the copy in the options, so the table of cases stays as it is.
        options.environment.push_back("XDG_CONFIG_HOME=" + (folder / "config").string());
        options.environment.push_back("XDG_STATE_HOME=" + (folder / "state").string());
        ChildProcess program(TARN_DISPLAY_PATH, {}, options);
        // Waiting for the exit first means the transcript is searched only after the program has
        // finished.
        EXPECT_EQ(program.waitForExit(10s), 1) << program.transcript();
        EXPECT_NE(program.transcript().find(says), std::string::npos) << program.transcript();
    }
}

// --reveal-log on a desktop where nothing can show files (no file manager on the bus, no
// xdg-open on PATH) says so and fails; with an opener it hands the folder over and succeeds.
TEST_F(ApplicationTest, RevealingTheLogSaysSoWhenNothingCanShowIt)
{
    const auto bin = folder / "bin";
    std::filesystem::create_directories(bin);
    {
        // The inner block closes the script, and so writes it out, before anything can run it.
        std::ofstream opener(bin / "xdg-open");
        opener << "#!/bin/sh\necho \"$1\" > \"$(dirname \"$0\")/opened\"\n";
    }
    // A file made by a stream has no execute permission, and without it the script could not be
    // started as a program.
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    struct Case {
        std::string path;
        int status;
    };
    // The "empty" folder is never created, so a search of that PATH finds no opener and status 1
    // is expected; the folder with the script expects 0.
    for (const Case& c : {Case{(folder / "empty").string(), 1}, Case{bin.string(), 0}}) {
        ChildProcess::Options options;
        options.errors = ChildProcess::Errors::toOutput;
        options.noInput = true;
        options.environment = {"PATH=" + c.path, "XDG_STATE_HOME=" + (folder / "state").string(),
                               "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder / "no-bus").string()};
        ChildProcess program(TARN_DISPLAY_PATH, {"--reveal-log"}, options);
        EXPECT_EQ(program.waitForExit(20s), c.status) << program.transcript();
        EXPECT_NE(program.transcript().find("log file: "), std::string::npos) << program.transcript();
        // One comparison checks both directions: the hint must appear when the command fails and
        // must be absent when it succeeds.
        EXPECT_EQ(program.transcript().find("install xdg-utils") != std::string::npos, c.status != 0)
            << program.transcript();
    }
}

} // namespace
} // namespace tarn
