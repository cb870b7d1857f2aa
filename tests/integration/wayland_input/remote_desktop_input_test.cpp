// The input injector on a capture's RemoteDesktop session of a headless Mutter: touches click a
// native Wayland window where they land, and text of every script reaches its text field exactly,
// with the clipboard holding afterwards what it held before.

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "input/input_injector.h"
#include "platform/linux/gnome/display_config.h"
#include "platform/linux/gnome/keyboard_layout.h"
#include "platform/linux/gnome/mutter_session.h"
#include "platform/linux/gnome/remote_desktop_session_input.h"
#include "support/child_process.h"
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
        desktop = std::make_unique<HeadlessMutter>();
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
        client = std::make_unique<ChildProcess>(
            "/usr/bin/python3", std::vector<std::string>{TEXT_FIELD_CLIENT_PATH},
            desktop->childOptions({.errors = ChildProcess::Errors::discard,
                                   .descriptors = {{commands.readEnd(), 0}},
                                   .environment = {"GDK_BACKEND=wayland", "GSETTINGS_BACKEND=memory"}}));
        commands.closeReadEnd();
        ASSERT_TRUE(client->waitForLine([](const std::string& line) { return line == "ready"; }, 60s))
            << client->transcript();

        auto thread = gnome::DBusThread::make();
        ASSERT_TRUE(thread) << thread.error();
        auto config = gnome::DisplayConfig::make(*thread);
        ASSERT_TRUE(config) << config.error();
        auto state = (*config)->currentState();
        ASSERT_TRUE(state) << state.error();
        const gnome::MutterMonitor* monitor = state->primary();
        ASSERT_NE(monitor, nullptr);
        monitorBounds = state->bounds(*monitor);

        auto made = gnome::MutterSession::make(*thread, [](std::string) {});
        ASSERT_TRUE(made) << made.error();
        session = std::move(*made);
        ASSERT_TRUE(session->recordMonitor(monitor->connector, gnome::mutter::CursorMode::metadata));
        const auto node = session->start();
        ASSERT_TRUE(node) << node.error();

        auto layouts = gnome::makeGnomeKeyboardLayouts();
        ASSERT_TRUE(layouts) << layouts.error();
        auto events = gnome::makeSessionInputEvents(*session, *state, monitor->displayID, *layouts);
        ASSERT_TRUE(events) << events.error();
        input = std::move(*events);
        injector = std::make_unique<InputInjector>(input, monitor->displayID);
        // The session starts with the pointer in the middle of the monitor: the window has it then.
        const std::string centre =
            "pointer " + std::to_string(monitorBounds.width / 2) + " " + std::to_string(monitorBounds.height / 2);
        ASSERT_TRUE(client->waitForLine([&](const std::string& line) { return line == centre; }, 30s))
            << client->transcript();
    }

    void TearDown() override
    {
        injector.reset();
        input.reset();
        if (session) {
            session->stop();
        }
        session.reset();
        if (client) {
            client->stop(SIGTERM);
        }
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
    std::shared_ptr<gnome::MutterSession> session;
    DesktopRect monitorBounds;
    std::shared_ptr<InputEvents> input;
    std::unique_ptr<InputInjector> injector;
};

TEST_F(WaylandInput, ATouchClicksTheWindowAtTheMappedPixel)
{
    // Below the text field, in the window's own area; then on the field.
    for (const auto& [x, y] : {std::pair{0.25, 0.5}, std::pair{0.1, 0.01}}) {
        injector->touch("began", x, y);
        injector->touch("ended", x, y);
        const std::string at = std::to_string(static_cast<int>(monitorBounds.width * x)) + " " +
                               std::to_string(static_cast<int>(monitorBounds.height * y));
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
    double dx = 0;
    double dy = 0;
    for (int step = 0; step < 6; ++step) {
        injector->scroll(-10, 20);
    }
    const auto all = client->waitForLine(
        [&](const std::string& line) {
            double x = 0;
            double y = 0;
            if (std::sscanf(line.c_str(), "scroll %lf %lf", &x, &y) == 2) {
                dx += x;
                dy += y;
            }
            return dy <= -118;
        },
        30s);
    ASSERT_TRUE(all) << client->transcript();
    // The compositor's values travel as fixed-point numbers in 256ths.
    EXPECT_NEAR(dy, -120, 3);
    EXPECT_NEAR(dx, 60, 2);
}

TEST_F(WaylandInput, TextOfEveryScriptReadsBackExactlyAndTheClipboardIsKept)
{
    // The client can set the clipboard only after an input event of the user's: tap its field.
    injector->touch("began", 0.1, 0.01);
    injector->touch("ended", 0.1, 0.01);
    ASSERT_TRUE(client->waitForLine([](const std::string& line) { return line.starts_with("release "); }, 30s));
    ASSERT_TRUE(client->waitForLine([](const std::string& line) { return line == "focused"; }, 30s))
        << client->transcript();
    const std::string previous = "what the user had copied ✓";
    commands.send("set-clipboard " + nlohmann::json(previous).dump());
    ASSERT_TRUE(client->waitForLine([](const std::string& line) { return line == "clipboard-set"; }, 30s));

    // Latin on the layout, CJK and an emoji with a skin tone off it, and an e with a combining acute.
    const std::string text = "Hello, World! 你好，世界 👍🏽 Cafe\u0301 ok";
    injector->typeText(text);
    EXPECT_EQ(jsonAfter("text", text), text) << client->transcript();

    // The previous content comes back once the paste has had time to arrive.
    EXPECT_EQ(jsonAfter("clipboard-changed", previous), previous) << client->transcript();
    commands.send("clipboard?");
    EXPECT_EQ(jsonAfter("clipboard"), previous) << client->transcript();
}

} // namespace
} // namespace tarn
