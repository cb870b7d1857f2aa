// Sessions on GNOME on Wayland end to end: tarn-send, with no X display in its environment,
// captures a headless Mutter's monitor (mirror) or a virtual monitor it adds (extend) through
// screen casts and streams it over loopback to tarn-receiver, which decodes every frame.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "integration/gnome/gnome_session_fixture.h"
#include "platform/linux/gnome/dbus_thread.h"
#include "platform/linux/gnome/mutter_session.h"
#include "support/saved_files.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::GnomeSessionTest;
using test::monitorHeight;
using test::monitorWidth;

TEST_F(GnomeSessionTest, DecodesTheMonitorAtItsSizeInItsColoursWithOnePictureForAStillScreen)
{
    // RGB 200, 40, 90: a colour whose channels all differ, so a swapped order shows.
    auto window = showWindow({"--colour", "200,40,90"});
    auto peer = receiver({"--once", "--save-frames", (folder / "frames").string()});
    auto send = sender(peer, "4");
    const auto summary = finish(*send, peer);
    ASSERT_TRUE(summary.is_object());

    EXPECT_NE(send->transcript().find("GNOME on Wayland capture"), std::string::npos) << transcripts;
    EXPECT_EQ(send->transcript().find("X11"), std::string::npos) << transcripts;
    EXPECT_EQ(summary["width"], monitorWidth) << transcripts;
    EXPECT_EQ(summary["height"], monitorHeight) << transcripts;
    EXPECT_EQ(summary["profile"], 100) << transcripts;
    EXPECT_EQ(summary["decodeErrors"], 0) << transcripts;
    EXPECT_EQ(summary["firstVideoKeyframe"], nlohmann::json({true})) << transcripts;
    // Nothing moved for four seconds: Mutter sent one picture, and so did the sender.
    EXPECT_EQ(summary["video"], 1) << transcripts;

    std::vector<std::filesystem::path> frames;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "frames")) {
        frames.push_back(entry.path());
    }
    ASSERT_FALSE(frames.empty()) << transcripts;
    const auto picture = test::readPng(frames.front());
    ASSERT_TRUE(picture);
    const auto colour = picture->middle();
    // Through BT.601 limited range and H.264 and back: within a few steps.
    EXPECT_NEAR(colour[0], 200, 8);
    EXPECT_NEAR(colour[1], 40, 8);
    EXPECT_NEAR(colour[2], 90, 8);
}

TEST_F(GnomeSessionTest, AChangingScreenStreamsItsChanges)
{
    auto window = showWindow({"--changing"});
    auto peer = receiver({"--once"});
    auto send = sender(peer, "4");
    const auto summary = finish(*send, peer);
    ASSERT_TRUE(summary.is_object());
    // The window changes ten times a second: more than the one picture of a still screen, however
    // few of its pictures a loaded machine lets Mutter paint.
    EXPECT_GE(summary["decoded"].get<int>(), 3) << transcripts;
    EXPECT_EQ(summary["decodeErrors"], 0) << transcripts;
}

// The normalised position of a "cursor" message the receiver printed, if the line is one.
std::optional<std::pair<double, double>> cursorAt(const std::string& line)
{
    constexpr std::string_view prefix = "recv: ";
    if (!line.starts_with(prefix)) {
        return std::nullopt;
    }
    const auto message = nlohmann::json::parse(line.substr(prefix.size()), nullptr, false);
    if (!message.is_object() || message.value("type", "") != "cursor" || message.value("v", 0) != 1) {
        return std::nullopt;
    }
    return std::pair{message["x"].get<double>(), message["y"].get<double>()};
}

TEST_F(GnomeSessionTest, CursorMessagesFollowThePointer)
{
    auto window = showWindow({"--colour", "30,30,30"});
    // The pointer is moved the way a remote desktop client moves it: through a session of the
    // test's own on the same desktop, on a stream of the monitor.
    auto dbus = gnome::DBusThread::make();
    ASSERT_TRUE(dbus) << dbus.error();
    auto mover = gnome::MutterSession::make(*dbus, nullptr);
    ASSERT_TRUE(mover) << mover.error();
    ASSERT_TRUE((*mover)->recordMonitor("Meta-0", gnome::mutter::CursorMode::metadata));
    ASSERT_TRUE((*mover)->start());

    auto peer = receiver({"--once"});
    auto send = sender(peer, "20");
    ASSERT_TRUE(send->waitForPrefix("status: Mirroring", 30s) ||
                send->waitForLine([](const std::string& l) { return l.find("capture started") != std::string::npos; }, 1s))
        << send->transcript();

    struct Point {
        double x, y;
    };
    for (const Point& target : {Point{0.25, 0.5}, Point{0.75, 0.25}, Point{0.5, 0.9}}) {
        const auto moved = (*dbus)->call("org.gnome.Mutter.RemoteDesktop", (*mover)->remoteDesktopSessionPath().c_str(),
                                         "org.gnome.Mutter.RemoteDesktop.Session", "NotifyPointerMotionAbsolute",
                                         g_variant_new("(sdd)", (*mover)->streamPath().c_str(),
                                                       target.x * monitorWidth, target.y * monitorHeight),
                                         nullptr);
        ASSERT_TRUE(moved) << moved.error();
        const auto seen = peer.waitForLine(
            [&](const std::string& line) {
                const auto at = cursorAt(line);
                return at && std::abs(at->first - target.x) < 0.01 && std::abs(at->second - target.y) < 0.01;
            },
            30s);
        EXPECT_TRUE(seen) << target.x << "," << target.y << "\n" << peer.transcript() << send->transcript();
    }
    // The pointer's picture came along once it was over the monitor.
    EXPECT_TRUE(peer.waitForLine([](const std::string& line) { return line.find("\"type\":\"cursorImg\"") != std::string::npos; }, 10s))
        << peer.transcript();
    (*mover)->stop();
    send->signal(SIGTERM);
    send->waitForExit(30s);
    peer.waitForExit(20s);
}

} // namespace
} // namespace tarn
