// Extend mode end to end on real X servers (the X.org dummy driver and Xvfb): tarn-send makes a
// screen of the receiver's size right of the main one, streams what is drawn there to
// tarn-receiver, rebuilds it when the receiver turns, puts it back where the user left it, takes it
// away at the end, and cleans up after a sender that was killed.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/saved_files.h"
#include "support/temp_folder.h"
#include "support/xorg_dummy.h"
#include "support/xvfb.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

constexpr int mainWidth = 1920;
constexpr int mainHeight = 1080;

// Whether a decoded colour is the green of the test's window, after the colour conversions.
bool isGreen(std::array<int, 3> colour)
{
    return colour[0] < 40 && colour[1] > 200 && colour[2] < 40;
}

std::pair<int, int> rootSize(const std::string& name)
{
    Display* display = XOpenDisplay(name.c_str());
    if (display == nullptr) {
        return {0, 0};
    }
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, DefaultRootWindow(display), &attributes);
    XCloseDisplay(display);
    return {attributes.width, attributes.height};
}

// A window of one colour over a rectangle of the root window, for as long as it lives.
class ColourWindow {
public:
    ColourWindow(const std::string& name, int x, int y, int width, int height, unsigned long pixel)
        : display(XOpenDisplay(name.c_str()))
    {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = pixel;
        window = XCreateWindow(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                               static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(display, window);
        XSync(display, False);
    }
    ~ColourWindow()
    {
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
    ColourWindow(const ColourWindow&) = delete;
    ColourWindow& operator=(const ColourWindow&) = delete;

private:
    Display* display;
    Window window = 0;
};

class ExtendSession : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        if (GetParam() == "xvfb") {
            xvfb = std::make_unique<test::Xvfb>("4400x2600x24");
            display = xvfb->display();
        } else {
            xorg = std::make_unique<test::XorgDummy>();
            display = xorg->display();
            ASSERT_FALSE(display.empty()) << xorg->startFailure();
        }
        ASSERT_FALSE(display.empty());
        ASSERT_TRUE(test::setMainMode(display, mainWidth, mainHeight));
    }

    ChildProcess receiver(std::vector<std::string> arguments)
    {
        std::vector<std::string> all{"--listen", "127.0.0.1:0", "--once", "--hello-size", "2388x1668",
                                     "--summary-json", (temp / "summary.json").string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return ChildProcess(TARN_RECEIVER_PATH, all, {.environment = {"DISPLAY=" + display}});
    }

    std::unique_ptr<ChildProcess> sender(ChildProcess& peer, const std::string& mode, const std::string& seconds,
                                         std::vector<std::string> more = {})
    {
        const auto port = peer.listeningPort();
        EXPECT_TRUE(port) << peer.transcript();
        std::vector<std::string> arguments{"--tcp", "127.0.0.1:" + std::to_string(port.value_or(1)), "--mode", mode,
                                           "--duration", seconds};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return std::make_unique<ChildProcess>(
            TARN_SEND_PATH, arguments,
            ChildProcess::Options{.errors = ChildProcess::Errors::toOutput,
                                  .environment = {"DISPLAY=" + display, "XDG_CONFIG_HOME=" + (temp / "config").string(),
                                                  "XDG_STATE_HOME=" + (temp / "state").string()}});
    }

    nlohmann::json summary() { return test::readJsonFile(temp / "summary.json"); }

    // True once `holds` is true at one of the receiver's per-second reports, within `limit`. The
    // receiver saves its pictures on the queue that reports, so none is half written then.
    static bool holdsAtAReport(ChildProcess& peer, const std::function<bool()>& holds, std::chrono::seconds limit)
    {
        return peer
            .waitForLine([&](const std::string& line) { return line.starts_with("video: ") && holds(); }, limit)
            .has_value();
    }

    std::vector<std::filesystem::path> frames()
    {
        std::vector<std::filesystem::path> found;
        if (std::filesystem::exists(temp / "frames")) {
            for (const auto& entry : std::filesystem::directory_iterator(temp / "frames")) {
                found.push_back(entry.path());
            }
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    std::unique_ptr<test::Xvfb> xvfb;
    std::unique_ptr<test::XorgDummy> xorg;
    std::string display;
    test::TempFolder temp{"tarn-extend"};
};

TEST_P(ExtendSession, StreamsWhatIsDrawnOnTheNewScreenAndTakesItAwayAtTheEnd)
{
    auto peer = receiver({"--save-frames", (temp / "frames").string()});
    // The duration only bounds a run whose end never comes; the test ends it by signal.
    auto send = sender(peer, "extend", "120");
    ASSERT_TRUE(send->waitForPrefix("status: Extending to", 30s)) << send->transcript();
    EXPECT_EQ(rootSize(display), (std::pair{mainWidth + 2388, 1668}));
    {
        // Pure green exactly where the new screen is, nothing of it on the main one.
        ColourWindow green(display, mainWidth, 0, 2388, 1668, 0x00ff00);
        ColourWindow red(display, 0, 0, mainWidth, mainHeight, 0xff0000);
        // However many frames a busy machine drops on the way, the still screen's last picture
        // reaches the receiver.
        const bool greenArrived = holdsAtAReport(
            peer,
            [&] {
                const auto saved = frames();
                const auto newest = saved.empty() ? std::nullopt : test::readPng(saved.back());
                return newest && isGreen(newest->middle());
            },
            60s);
        EXPECT_TRUE(greenArrived) << peer.transcript() << send->transcript();
        send->signal(SIGINT);
        EXPECT_EQ(send->waitForExit(20s), 0) << send->transcript();
    }
    EXPECT_EQ(peer.waitForExit(10s), 0) << peer.transcript();
    const auto result = summary();
    ASSERT_TRUE(result.is_object()) << peer.transcript();
    EXPECT_EQ(result["width"], 2388);
    EXPECT_EQ(result["height"], 1668);
    EXPECT_EQ(result["decodeErrors"], 0);
    const auto saved = frames();
    ASSERT_FALSE(saved.empty());
    const auto last = test::readPng(saved.back());
    ASSERT_TRUE(last);
    EXPECT_EQ((std::pair{last->width, last->height}), (std::pair{2388, 1668}));
    EXPECT_TRUE(isGreen(last->middle())) << send->transcript();
    // Gone with the session: the root window is the main screen again.
    EXPECT_EQ(rootSize(display), (std::pair{mainWidth, mainHeight}));
}

TEST_P(ExtendSession, ATurnedReceiverGetsTheScreenRebuiltUpright)
{
    auto peer = receiver({"--send", "at 2 hello rotated"});
    auto send = sender(peer, "extend", "6");
    ASSERT_TRUE(send->waitForPrefix("status: Extending to", 15s)) << send->transcript();
    ASSERT_TRUE(send->waitForLine([](const std::string& line) {
        return line.find("capture started: 1668x2388") != std::string::npos;
    }, 15s)) << send->transcript();
    // The new screen keeps the centre of the place remembered for the old one, right of the main
    // screen: half the width it lost further right, and the main screen moved down by the half
    // height it gained (the root window has no negative coordinates).
    EXPECT_EQ(rootSize(display), (std::pair{mainWidth + (2388 - 1668) / 2 + 1668, 2388}));
    EXPECT_EQ(send->waitForExit(20s), 0) << send->transcript();
    EXPECT_EQ(peer.waitForExit(10s), 0) << peer.transcript();
    const auto result = summary();
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result["width"], 1668);
    EXPECT_EQ(result["height"], 2388);
    EXPECT_EQ(result["decodeErrors"], 0);
    EXPECT_EQ(rootSize(display), (std::pair{mainWidth, mainHeight}));
}

TEST_P(ExtendSession, TheScreenComesBackWhereTheUserLeftIt)
{
    {
        auto peer = receiver({});
        auto send = sender(peer, "extend", "3");
        ASSERT_TRUE(send->waitForPrefix("status: Extending to", 15s)) << send->transcript();
        EXPECT_EQ(send->waitForExit(20s), 0) << send->transcript();
        EXPECT_EQ(peer.waitForExit(10s), 0) << peer.transcript();
    }
    // The first session remembered its place right of the main screen; the user has since moved
    // the screen to the left of it.
    const auto file = temp / "config" / "TarnDisplay" / "preferences.json";
    nlohmann::json preferences;
    {
        std::ifstream in(file);
        preferences = nlohmann::json::parse(in, nullptr, false);
    }
    ASSERT_TRUE(preferences.is_object());
    auto place = preferences.end();
    for (auto item = preferences.begin(); item != preferences.end(); ++item) {
        if (item.key().starts_with("displayOrigin.")) {
            place = item;
        }
    }
    ASSERT_NE(place, preferences.end()) << preferences.dump();
    EXPECT_EQ(*place, (nlohmann::json{mainWidth, 0, 2388, 1668}));
    *place = nlohmann::json{-2388, 0, 2388, 1668};
    std::ofstream(file) << preferences.dump();

    auto peer = receiver({"--save-frames", (temp / "frames").string()});
    auto send = sender(peer, "extend", "8");
    ASSERT_TRUE(send->waitForPrefix("status: Extending to", 15s)) << send->transcript();
    EXPECT_EQ(rootSize(display), (std::pair{2388 + mainWidth, 1668}));
    {
        // The new screen is now the left part of the root window, the main one right of it.
        ColourWindow green(display, 0, 0, 2388, 1668, 0x00ff00);
        ColourWindow red(display, 2388, 0, mainWidth, mainHeight, 0xff0000);
        EXPECT_EQ(send->waitForExit(20s), 0) << send->transcript();
    }
    EXPECT_EQ(peer.waitForExit(10s), 0) << peer.transcript();
    const auto saved = frames();
    ASSERT_FALSE(saved.empty());
    const auto last = test::readPng(saved.back());
    ASSERT_TRUE(last);
    EXPECT_TRUE(isGreen(last->middle())) << send->transcript();
    EXPECT_EQ(rootSize(display), (std::pair{mainWidth, mainHeight}));
}

TEST_P(ExtendSession, TheNextSenderRemovesTheScreenOfOneThatWasKilled)
{
    {
        auto peer = receiver({});
        auto send = sender(peer, "extend", "30");
        ASSERT_TRUE(send->waitForPrefix("status: Extending to", 15s)) << send->transcript();
        send->signal(SIGKILL);
        send->waitForExit(5s);
    }
    EXPECT_EQ(rootSize(display), (std::pair{mainWidth + 2388, 1668}));

    auto peer = receiver({});
    auto send = sender(peer, "mirror", "1");
    EXPECT_TRUE(send->waitForLine([](const std::string& line) {
        return line.find(", which a sender that has ended left on the display") != std::string::npos;
    }, 15s)) << send->transcript();
    EXPECT_EQ(rootSize(display), (std::pair{mainWidth, mainHeight}));
    EXPECT_EQ(send->waitForExit(20s), 0) << send->transcript();
}

TEST_P(ExtendSession, TheTestPatternMovesInEveryFrame)
{
    auto peer = receiver({"--save-frames", (temp / "frames").string()});
    // The duration only bounds a run whose end never comes; the test ends it by signal.
    auto send = sender(peer, "extend", "120", {"--test-pattern"});
    ASSERT_TRUE(send->waitForLine([](const std::string& line) {
        return line.find("test pattern window shown on display ") != std::string::npos;
    }, 30s)) << send->transcript();
    EXPECT_TRUE(holdsAtAReport(peer, [&] { return frames().size() >= 6; }, 60s)) << peer.transcript();
    send->signal(SIGINT);
    EXPECT_EQ(send->waitForExit(20s), 0) << send->transcript();
    EXPECT_EQ(peer.waitForExit(10s), 0) << peer.transcript();
    const auto saved = frames();
    // The first frames may show the screen before the window is up; every later one is new.
    ASSERT_GE(saved.size(), 6u) << send->transcript();
    for (std::size_t i = 3; i < saved.size(); ++i) {
        EXPECT_NE(test::readFile(saved[i]), test::readFile(saved[i - 1])) << saved[i];
    }
    const auto last = test::readPng(saved.back());
    ASSERT_TRUE(last);
    EXPECT_EQ((std::pair{last->width, last->height}), (std::pair{2388, 1668}));
}

INSTANTIATE_TEST_SUITE_P(Servers, ExtendSession, ::testing::Values("dummy", "xvfb"),
                         [](const ::testing::TestParamInfo<std::string>& server) { return server.param; });

} // namespace
} // namespace tarn
