// Sessions on GNOME on Wayland end to end: tarn-send, with no X display in its environment,
// captures a headless Mutter's monitor (mirror) or a virtual monitor it adds (extend) through
// screen casts and streams it over loopback to tarn-receiver, which decodes every frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/linux/gnome/dbus_thread.h"
#include "platform/linux/gnome/display_config.h"
#include "platform/linux/gnome/mutter_session.h"
#include "support/child_process.h"
#include "support/headless_mutter.h"
#include "support/saved_files.h"
#include "support/temp_folder.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

constexpr int monitorWidth = 1920;
constexpr int monitorHeight = 1080;

// One desktop for the whole binary: Mutter takes a second or two and half a gigabyte to start.
class DesktopEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        desktop = std::make_unique<test::HeadlessMutter>();
        ASSERT_TRUE(desktop->ready()) << desktop->failure();
        // The test's own bus client (the pointer mover) talks to the same desktop.
        desktop->exportEnvironment();
    }
    void TearDown() override { desktop.reset(); }

    static std::unique_ptr<test::HeadlessMutter> desktop;
};
std::unique_ptr<test::HeadlessMutter> DesktopEnvironment::desktop;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

test::HeadlessMutter& desktop() { return *DesktopEnvironment::desktop; }

class GnomeSessionTest : public ::testing::Test {
protected:
    // A full-screen GTK window on the desktop, shown before this returns.
    std::unique_ptr<ChildProcess> showWindow(std::vector<std::string> arguments)
    {
        auto options = desktop().childOptions({.errors = ChildProcess::Errors::toOutput, .noInput = true});
        options.environment.push_back("GDK_BACKEND=wayland");
        arguments.insert(arguments.begin(), GTK_COLOUR_WINDOW);
        auto window = std::make_unique<ChildProcess>("/usr/bin/python3", arguments, options);
        EXPECT_TRUE(window->waitForPrefix("shown", 30s)) << window->transcript();
        return window;
    }

    ChildProcess receiver(std::vector<std::string> arguments)
    {
        std::vector<std::string> all{"--listen", "127.0.0.1:0", "--summary-json", (folder / "summary.json").string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return ChildProcess(TARN_RECEIVER_PATH, all, ChildProcess::Options{.noInput = true});
    }

    // tarn-send on the desktop (no DISPLAY), streaming to `peer` for `seconds`.
    std::unique_ptr<ChildProcess> sender(ChildProcess& peer, const std::string& seconds)
    {
        const auto port = peer.listeningPort();
        EXPECT_TRUE(port) << peer.transcript();
        // An X display in the test's own environment must not lure the sender away from Wayland.
        auto options = desktop().childOptions({.errors = ChildProcess::Errors::toOutput, .noInput = true});
        options.environment.push_back("XDG_CONFIG_HOME=" + (folder / "config").string());
        options.environment.push_back("XDG_STATE_HOME=" + (folder / "state").string());
        return std::make_unique<ChildProcess>(
            TARN_SEND_PATH,
            std::vector<std::string>{"--tcp", "127.0.0.1:" + std::to_string(port.value_or(0)), "--duration", seconds},
            options);
    }

    nlohmann::json finish(ChildProcess& send, ChildProcess& peer)
    {
        EXPECT_EQ(send.waitForExit(60s), 0) << send.transcript();
        EXPECT_EQ(peer.waitForExit(20s), 0) << peer.transcript();
        transcripts = "--- receiver\n" + peer.transcript() + "--- sender\n" + send.transcript();
        auto summary = test::readJsonFile(folder / "summary.json");
        EXPECT_TRUE(summary.is_object()) << transcripts;
        return summary;
    }

    test::TempFolder temp{"tarn-gnome-mirror"};
    std::filesystem::path folder = temp.path();
    std::string transcripts;
};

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

// Mutter's monitors, as the test sees them from its own connection.
class MonitorWatch {
public:
    MonitorWatch()
    {
        auto dbus = gnome::DBusThread::make();
        EXPECT_TRUE(dbus) << dbus.error();
        if (dbus) {
            config = std::make_shared<gnome::DisplayConfig>(*dbus);
            subscription = config->watch([this] {
                std::lock_guard lock(mutex);
                ++changes;
                changed.notify_all();
            });
        }
    }

    // The first state that `match` accepts, read after each change, up to `limit`.
    std::optional<gnome::MutterDisplayState> await(const std::function<bool(const gnome::MutterDisplayState&)>& match,
                                                   std::chrono::milliseconds limit = 30s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (config) {
            int seen = 0;
            {
                std::lock_guard lock(mutex);
                seen = changes;
            }
            if (auto state = config->currentState(); state && match(*state)) {
                return *state;
            }
            std::unique_lock lock(mutex);
            if (!changed.wait_until(lock, deadline, [&] { return changes != seen; })) {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

private:
    std::shared_ptr<gnome::DisplayConfig> config;
    std::unique_ptr<gnome::SignalSubscription> subscription;
    std::mutex mutex;
    std::condition_variable changed;
    int changes = 0;
};

TEST_F(GnomeSessionTest, ExtendAddsAMonitorOfTheReceiversSizeAtScaleTwoStreamsItAndRemovesItAfter)
{
    MonitorWatch monitors;
    auto peer = receiver({"--once", "--hello-size", "2388x1668"});
    const auto port = peer.listeningPort();
    ASSERT_TRUE(port) << peer.transcript();
    auto options = desktop().childOptions({.errors = ChildProcess::Errors::toOutput, .noInput = true});
    options.environment.push_back("XDG_CONFIG_HOME=" + (folder / "config").string());
    options.environment.push_back("XDG_STATE_HOME=" + (folder / "state").string());
    ChildProcess send(TARN_SEND_PATH,
                      {"--tcp", "127.0.0.1:" + std::to_string(*port), "--mode", "extend", "--duration", "8"}, options);

    // Mutter adds it at scale 1; the sender then makes it scale 2 and places it.
    const auto extended = monitors.await([](const gnome::MutterDisplayState& state) {
        return state.monitors.size() == 2 && state.findConnector("Meta-0") != nullptr &&
               std::any_of(state.monitors.begin(), state.monitors.end(),
                           [](const gnome::MutterMonitor& monitor) { return monitor.scale == 2.0; });
    });
    ASSERT_TRUE(extended) << send.transcript();
    const gnome::MutterMonitor* added = nullptr;
    for (const auto& monitor : extended->monitors) {
        if (monitor.connector != "Meta-0") {
            added = &monitor;
        }
    }
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->width, 2388);
    EXPECT_EQ(added->height, 1668);
    // Beside the main monitor, touching it.
    EXPECT_EQ(added->x, 1920);
    EXPECT_EQ(added->y, 0);

    const auto summary = finish(send, peer);
    ASSERT_TRUE(summary.is_object());
    EXPECT_GE(summary["decoded"].get<int>(), 1) << transcripts;
    EXPECT_EQ(summary["width"], 2388) << transcripts;
    EXPECT_EQ(summary["height"], 1668) << transcripts;
    EXPECT_EQ(summary["decodeErrors"], 0) << transcripts;

    // The session is over: the monitor is gone, the main one stays.
    const auto after = monitors.await([](const gnome::MutterDisplayState& state) { return state.monitors.size() == 1; });
    ASSERT_TRUE(after) << transcripts;
    EXPECT_EQ(after->monitors[0].connector, "Meta-0");
}

} // namespace
} // namespace tarn
