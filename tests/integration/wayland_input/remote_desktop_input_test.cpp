// The input injector on a capture's RemoteDesktop session of a headless Mutter: touches click a
// native Wayland window where they land, and text of every script reaches its text field exactly,
// with the clipboard holding afterwards what it held before.

#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "input/input_injector.h"
#include "platform/linux/atspi/atspi_focused_input.h"
#include "platform/linux/gnome/display_config.h"
#include "platform/linux/gnome/keyboard_layout.h"
#include "platform/linux/gnome/monitor_layout.h"
#include "platform/linux/gnome/mutter_session.h"
#include "platform/linux/gnome/remote_desktop_session_input.h"
#include "platform/linux/pipewire/pipewire_stream.h"
#include "runtime/clock.h"
#include "support/child_process.h"
#include "support/focus_answers.h"
#include "support/headless_mutter.h"
#include "support/scoped_environment.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::HeadlessMutter;

// The GTK client's standard input, a pipe the test writes commands to.
class CommandPipe {
public:
    CommandPipe() { EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0); }
    ~CommandPipe()
    {
        closeReadEnd();
        ::close(ends[1]);
    }
    int readEnd() const { return ends[0]; }
    void closeReadEnd()
    {
        if (ends[0] >= 0) {
            ::close(ends[0]);
            ends[0] = -1;
        }
    }
    void send(const std::string& line)
    {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

private:
    int ends[2] = {-1, -1};
};

// One desktop for the suite: Mutter costs half a gigabyte and a second to start.
class WaylandInput : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // No input sources configured: the layout Mutter uses by default, which is the one we find too.
        gsettings = std::make_unique<test::ScopedEnvironment>("GSETTINGS_BACKEND", "memory");
        // With an accessibility bus, for the focused-field probes.
        desktop = std::make_unique<HeadlessMutter>(HeadlessMutter::Options{.accessibility = true});
        if (desktop->ready()) {
            desktop->exportEnvironment();
        }
    }

    static void TearDownTestSuite()
    {
        if (desktop) {
            desktop->stop();
        }
        desktop.reset();
        gsettings.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE(desktop->ready()) << desktop->failure();
        auto thread = gnome::DBusThread::make();
        ASSERT_TRUE(thread) << thread.error();
        auto config = gnome::DisplayConfig::make(*thread);
        ASSERT_TRUE(config) << config.error();
        auto made = gnome::MutterSession::make(*thread, [](std::string) {});
        ASSERT_TRUE(made) << made.error();
        session = std::move(*made);

        std::string connector;
        std::vector<std::string> clientArguments{TEXT_FIELD_CLIENT_PATH};
        if (virtualMonitor) {
            // As extend makes it: a screen cast of a new monitor at the receiver's pixels, which
            // exists while a reader takes its stream, made scale 2 right of the main monitor.
            ASSERT_TRUE(session->recordVirtual(gnome::mutter::CursorMode::metadata));
            const auto node = session->start();
            ASSERT_TRUE(node) << node.error();
            auto reader = pipewire::PipeWireStream::connect(
                *node, std::pair{2388, 1668}, 60,
                {.picture = [](const pipewire::MappedPicture&) { return pipewire::Offer::taken; }});
            ASSERT_TRUE(reader) << reader.error();
            virtualReader = std::move(*reader);
            std::optional<gnome::MutterDisplayState> added;
            for (int attempt = 0; attempt < 100 && !added; ++attempt) {
                auto now = (*config)->currentState();
                if (now && now->monitors.size() == 2) {
                    added = *now;
                } else {
                    std::this_thread::sleep_for(100ms);
                }
            }
            ASSERT_TRUE(added) << "Mutter added no monitor";
            connector = added->monitors[0].connector == "Meta-0" ? added->monitors[1].connector : added->monitors[0].connector;
            auto layout = gnome::layoutOf(*added);
            gnome::placeBeside(layout, connector, 2.0, std::nullopt, added->logicalLayout);
            ASSERT_TRUE(gnome::applyLayout(**thread, added->serial, layout));
            clientArguments.push_back("--last-monitor");
        }

        client = std::make_unique<ChildProcess>(
            "/usr/bin/python3", clientArguments,
            desktop->childOptions({.errors = ChildProcess::Errors::discard,
                                   .descriptors = {{commands.readEnd(), 0}},
                                   .environment = {"GDK_BACKEND=wayland", "GSETTINGS_BACKEND=memory"}}));
        commands.closeReadEnd();
        ASSERT_TRUE(client->waitForLine([](const std::string& line) { return line == "ready"; }, 60s))
            << client->transcript();

        std::optional<gnome::MutterDisplayState> state;
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto now = (*config)->currentState();
            ASSERT_TRUE(now) << now.error();
            state = *now;
            const gnome::MutterMonitor* placed = state->findConnector(connector);
            if (!virtualMonitor || (placed != nullptr && placed->scale == 2.0)) {
                break;
            }
            std::this_thread::sleep_for(100ms);
        }
        const gnome::MutterMonitor* monitor = virtualMonitor ? state->findConnector(connector) : state->primary();
        ASSERT_NE(monitor, nullptr);
        if (!virtualMonitor) {
            ASSERT_TRUE(session->recordMonitor(monitor->connector, gnome::mutter::CursorMode::metadata));
            const auto node = session->start();
            ASSERT_TRUE(node) << node.error();
        }

        auto layouts = gnome::makeGnomeKeyboardLayouts();
        ASSERT_TRUE(layouts) << layouts.error();
        auto events = gnome::makeSessionInputEvents(*session, *state, monitor->displayID, *layouts);
        ASSERT_TRUE(events) << events.error();
        input = std::move(*events);
        injector = std::make_unique<InputInjector>(input, monitor->displayID);
        // The window counts in its own logical pixels.
        windowWidth = static_cast<int>(monitor->width / monitor->scale);
        windowHeight = static_cast<int>(monitor->height / monitor->scale);
        // The session starts with the pointer in the middle of the monitor: the window has it then.
        // A window just made full screen on a new monitor may still be settling there, so on the
        // virtual monitor the pointer's arrival is enough and the test's touches wait for their place.
        const std::string centre = "pointer " + std::to_string(windowWidth / 2) + " " + std::to_string(windowHeight / 2);
        ASSERT_TRUE(client->waitForLine(
            [&](const std::string& line) { return virtualMonitor ? line.starts_with("pointer ") : line == centre; }, 30s))
            << centre << "\n" << client->transcript();
    }

    void TearDown() override
    {
        injector.reset();
        input.reset();
        virtualReader.reset();
        if (session) {
            session->stop();
        }
        session.reset();
        if (client) {
            client->stop(SIGTERM);
        }
    }

    // Taps at (x, y) of the monitor until the window takes the whole tap at `at` (its pixels): a
    // window still moving into place, full screen on a new monitor, may take the press at one
    // point and the release at another.
    bool tapLands(double x, double y, const std::string& at)
    {
        for (int attempt = 0; attempt < 6; ++attempt) {
            injector->touch("began", x, y);
            injector->touch("ended", x, y);
            std::string lastPress;
            const auto released = client->waitForLine(
                [&](const std::string& line) {
                    if (line.starts_with("press ")) {
                        lastPress = line;
                    }
                    return line == "release " + at && lastPress == "press " + at;
                },
                5s);
            if (released) {
                return true;
            }
        }
        return false;
    }

    // The sums of the window's scroll lines, read until the vertical one has gone at least `least`
    // pixels up (or 30 s have passed).
    std::pair<double, double> scrolledUpBy(double least)
    {
        double dx = 0;
        double dy = 0;
        const auto last = client->waitForLine(
            [&](const std::string& line) {
                double x = 0;
                double y = 0;
                if (std::sscanf(line.c_str(), "scroll %lf %lf", &x, &y) == 2) {
                    dx += x;
                    dy += y;
                }
                return dy <= -least;
            },
            30s);
        EXPECT_TRUE(last) << client->transcript();
        return {dx, dy};
    }

    // The first line of the client's that is `prefix` followed by a JSON text, decoded.
    std::optional<std::string> jsonAfter(const std::string& prefix, const std::string& expected = {})
    {
        const auto line = client->waitForLine(
            [&](const std::string& seen) {
                if (!seen.starts_with(prefix + " ")) {
                    return false;
                }
                return expected.empty() || nlohmann::json::parse(seen.substr(prefix.size() + 1)) == expected;
            },
            30s);
        if (!line) {
            return std::nullopt;
        }
        const auto value = nlohmann::json::parse(line->substr(prefix.size() + 1));
        return value.is_string() ? value.get<std::string>() : std::string();
    }

    inline static std::unique_ptr<test::ScopedEnvironment> gsettings;
    inline static std::unique_ptr<HeadlessMutter> desktop;
    CommandPipe commands;
    std::unique_ptr<ChildProcess> client;
    bool virtualMonitor = false; // the input's monitor is one the test adds at scale 2
    std::shared_ptr<gnome::MutterSession> session;
    std::unique_ptr<pipewire::PipeWireStream> virtualReader;
    int windowWidth = 0;
    int windowHeight = 0;
    std::shared_ptr<InputEvents> input;
    std::unique_ptr<InputInjector> injector;
};

TEST_F(WaylandInput, ATouchClicksTheWindowAtTheMappedPixel)
{
    // Below the text field, in the window's own area; then on the field.
    for (const auto& [x, y] : {std::pair{0.25, 0.5}, std::pair{0.1, 0.01}}) {
        injector->touch("began", x, y);
        injector->touch("ended", x, y);
        const std::string at = std::to_string(static_cast<int>(windowWidth * x)) + " " +
                               std::to_string(static_cast<int>(windowHeight * y));
        EXPECT_TRUE(client->waitForLine([&](const std::string& line) { return line == "press " + at; }, 30s))
            << client->transcript();
        EXPECT_TRUE(client->waitForLine([&](const std::string& line) { return line == "release " + at; }, 30s))
            << client->transcript();
    }
}

// The receiver's fingers moving down and left pull the content with them: the window is told of a
// touchpad scroll up and right, by as many logical pixels as the fingers moved on this scale-1 monitor.
TEST_F(WaylandInput, AScrollReachesTheWindowAsATouchpadsByTheFingersPixels)
{
    for (int step = 0; step < 6; ++step) {
        injector->scroll(-10, 20);
    }
    const auto [dx, dy] = scrolledUpBy(118);
    // The compositor's values travel as fixed-point numbers in 256ths.
    EXPECT_NEAR(dy, -120, 3);
    EXPECT_NEAR(dx, 60, 2);
}

// On a monitor of 2388 × 1668 pixels at scale 2, the stream's pixels are twice the desktop's:
// touches land on the window at the logical pixel of the point, and scrolls move by half the
// receiver's pixels.
class WaylandInputOnAScaleTwoMonitor : public WaylandInput {
protected:
    WaylandInputOnAScaleTwoMonitor() { virtualMonitor = true; }
};

TEST_F(WaylandInputOnAScaleTwoMonitor, ATouchLandsOnTheLogicalPixelAndAScrollMovesHalfAsFar)
{
    ASSERT_EQ(windowWidth, 1194);
    ASSERT_EQ(windowHeight, 834);
    EXPECT_TRUE(tapLands(0.25, 0.5, "298 417")) << client->transcript();

    for (int step = 0; step < 4; ++step) {
        injector->scroll(0, 50);
    }
    const double dy = scrolledUpBy(98).second;
    EXPECT_NEAR(dy, -100, 3);
}

// A native Wayland window does not know where it is on the desktop: its field's screen extents are
// its extents in the window, here at the origin though the window fills the monitor right of the
// main one. The field is found under a tap on it all the same, and a tap on the button beside it,
// which takes the focus, finds none.
TEST_F(WaylandInputOnAScaleTwoMonitor, TheFocusedFieldIsFoundUnderATapThoughItsWindowDoesNotKnowWhereItIs)
{
    auto detector = makeAtspiFocusedInput(SystemClock::shared(), ExtentsPlace::desktopWhereKnown);
    ASSERT_TRUE(tapLands(0.1, 0.01, "119 8")) << client->transcript();
    const GlobalPoint onField = injector->lastPoint();
    ASSERT_GE(onField.x, 1920); // right of the main monitor
    EXPECT_TRUE(test::answersWithin(*detector, onField, true));
    // Taken for places on the desktop, as on X11, the same extents lie away from the tap.
    EXPECT_FALSE(makeAtspiFocusedInput()->isEditableFocused(onField));

    injector->touch("began", 0.1, 0.06);
    injector->touch("ended", 0.1, 0.06);
    ASSERT_TRUE(client->waitForLine([](const std::string& line) { return line == "clicked"; }, 30s))
        << client->transcript();
    EXPECT_TRUE(test::answersWithin(*detector, injector->lastPoint(), false));
}

TEST_F(WaylandInput, TextOfEveryScriptReadsBackExactlyAndTheClipboardIsKept)
{
    // The client can set the clipboard only after an input event of the user's, and Mutter refuses
    // the selection of a client whose last event it no longer counts (a busy machine delays the
    // focus): tap its field and set it again until the clipboard holds it.
    const std::string previous = "what the user had copied ✓";
    bool set = false;
    for (int attempt = 0; attempt < 5 && !set; ++attempt) {
        injector->touch("began", 0.1, 0.01);
        injector->touch("ended", 0.1, 0.01);
        ASSERT_TRUE(client->waitForLine([](const std::string& line) { return line.starts_with("release "); }, 30s));
        ASSERT_TRUE(client->waitForLine([](const std::string& line) { return line == "focused"; }, 30s))
            << client->transcript();
        commands.send("set-clipboard " + nlohmann::json(previous).dump());
        set = client->waitForLine([](const std::string& line) { return line == "clipboard-set"; }, 5s).has_value();
    }
    ASSERT_TRUE(set) << client->transcript();

    // Latin on the layout, CJK and an emoji with a skin tone off it, and an e with a combining acute.
    const std::string text = "Hello, World! 你好，世界 👍🏽 Cafe\u0301 ok";
    injector->typeText(text);
    EXPECT_EQ(jsonAfter("text", text), text) << client->transcript();

    // The previous content comes back once the paste has had time to arrive.
    EXPECT_EQ(jsonAfter("clipboard-changed", previous), previous) << client->transcript();
    commands.send("clipboard?");
    EXPECT_EQ(jsonAfter("clipboard"), previous) << client->transcript();
}

// A clipboard that held nothing (the compositor has just started) holds no text after a paste
// either: the typed text must not stay behind where any application can read it.
TEST_F(WaylandInput, TextPastedThroughAnEmptyClipboardIsNotLeftOnIt)
{
    injector->touch("began", 0.1, 0.01);
    injector->touch("ended", 0.1, 0.01);
    ASSERT_TRUE(client->waitForLine([](const std::string& line) { return line == "focused"; }, 30s))
        << client->transcript();
    const std::string text = "你好 👍🏽";
    injector->typeText(text);
    ASSERT_EQ(jsonAfter("text", text), text) << client->transcript();

    // The n-th answer to "clipboard?", as JSON (null when the clipboard has no text).
    int asked = 0;
    const auto answer = [&]() -> nlohmann::json {
        commands.send("clipboard?");
        const int wanted = ++asked;
        int seen = 0;
        const auto line = client->waitForLine(
            [&](const std::string& candidate) { return candidate.starts_with("clipboard ") && ++seen == wanted; }, 30s);
        return line ? nlohmann::json::parse(line->substr(10)) : nlohmann::json("no answer");
    };
    // The paste's own offer goes once the paste has had time to arrive.
    nlohmann::json held = answer();
    for (int attempt = 0; attempt < 20 && held.is_string() && held.get<std::string>() != ""; ++attempt) {
        std::this_thread::sleep_for(250ms);
        held = answer();
    }
    EXPECT_TRUE(held.is_null() || held == "") << held.dump() << "\n" << client->transcript();
}

} // namespace
} // namespace tarn
