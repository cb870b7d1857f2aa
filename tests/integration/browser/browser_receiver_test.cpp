// A browser as the receiver, end to end: tarn-display --headless --browser serves its page over
// TLS on a private Xvfb, headless Chromium opens it (driven by page_driver.py through
// chromedriver) and decodes the extend screen with WebCodecs; its touches, two-finger scrolls and
// typing reach X clients, a turned viewport rebuilds the screen upright, and a wrong token is
// refused. The page's latency and Chromium's CPU time at 1080p60 are printed as figures.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "integration/input/button_recorder.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/xorg_dummy.h"
#include "support/xvfb.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

constexpr const char* chromiumPath = "/usr/bin/chromium";
constexpr const char* chromedriverPath = "/usr/bin/chromedriver";
constexpr int mainWidth = 1920;
constexpr int mainHeight = 1080;

// Room for the main monitor and an extend screen of any viewport the tests use, either way up.
const auto* const xvfb = ::testing::AddGlobalTestEnvironment(new test::XvfbEnvironment("4400x2600x24"));

// Headless Chromium with one page, driven step by step: each step is a JSON line on the driver's
// standard input, answered by "page_driver: step N done" (with " = VALUE" when it recorded a
// value) or "page_driver: failed: WHY". Closing the input ends the driver and its browser.
class Page {
public:
    // `viewport`: "WIDTHxHEIGHT" in CSS pixels at a device pixel ratio of 1.
    explicit Page(const std::string& viewport)
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            throw std::runtime_error("socketpair");
        }
        input = ends[0];
        try {
            driver = std::make_unique<ChildProcess>(
                "/usr/bin/python3", std::vector<std::string>{PAGE_DRIVER_PATH, "--window", viewport},
                ChildProcess::Options{.errors = ChildProcess::Errors::toOutput, .descriptors = {{ends[1], STDIN_FILENO}}});
        } catch (...) {
            ::close(ends[1]);
            throw;
        }
        ::close(ends[1]);
    }

    ~Page()
    {
        if (input >= 0) {
            ::close(input);
        }
        if (driver->running() && !driver->waitForExit(30s)) {
            driver->stop(SIGTERM, 15s);
        }
    }

    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    // The value the step recorded (null when it records none); nothing when it failed or the
    // driver did not answer within `limit`.
    std::optional<nlohmann::json> run(const nlohmann::json& step, std::chrono::milliseconds limit = 60s)
    {
        const std::string line = step.dump() + "\n";
        for (std::size_t sent = 0; sent < line.size();) {
            const auto count = ::send(input, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (count <= 0) {
                return std::nullopt;
            }
            sent += static_cast<std::size_t>(count);
        }
        const std::string done = fmt::format("page_driver: step {} done", ++steps);
        const auto answer = driver->waitForLine(
            [&](const std::string& text) {
                return text == done || text.starts_with(done + " = ") || text.starts_with("page_driver: failed: ");
            },
            limit);
        if (!answer || !answer->starts_with(done)) {
            // A failed step ends the driver: its last words hold the page's state, errors and console.
            if (answer) {
                driver->waitForExit(30s);
            }
            return std::nullopt;
        }
        return answer->size() > done.size() ? nlohmann::json::parse(answer->substr(done.size() + 3), nullptr, false)
                                             : nlohmann::json();
    }

    bool open(const std::string& url) { return run({{"do", "open"}, {"url", url}}).has_value(); }

    bool waitUntil(const std::string& js, int seconds = 30)
    {
        return run({{"do", "wait"}, {"until", js}, {"timeout", seconds}}, std::chrono::seconds(seconds + 30)).has_value();
    }

    // The expression's value; a discarded value when the step failed.
    nlohmann::json eval(const std::string& js)
    {
        return run({{"do", "eval"}, {"js", js}, {"as", "value"}}).value_or(nlohmann::json::value_t::discarded);
    }

    bool tap(double x, double y) { return run({{"do", "tap"}, {"x", x}, {"y", y}}).has_value(); }

    bool drag(double x, double y, double dx, double dy)
    {
        return run({{"do", "drag"}, {"x", x}, {"y", y}, {"dx", dx}, {"dy", dy}}).has_value();
    }

    bool type(const std::string& text) { return run({{"do", "type"}, {"text", text}}).has_value(); }

    bool setViewport(int width, int height)
    {
        return run({{"do", "viewport"}, {"width", width}, {"height", height}, {"scale", 1}}).has_value();
    }

    // What the receiver page says of itself (window.tarnReceiver), with its page id.
    nlohmann::json receiver()
    {
        return eval("({state: tarnReceiver.state, width: tarnReceiver.width, height: tarnReceiver.height, "
                    "helloSent: tarnReceiver.helloSent, mode: tarnReceiver.mode, lastClose: tarnReceiver.lastClose, "
                    "framesDecoded: tarnReceiver.framesDecoded, framesPainted: tarnReceiver.framesPainted, "
                    "errors: tarnReceiver.errors, pageId: localStorage.getItem('tarn.pageId')})");
    }

    // Ends the driver: the object it printed last (a discarded value when there was none).
    nlohmann::json finish()
    {
        ::close(std::exchange(input, -1));
        driver->waitForExit(60s);
        const auto& lines = driver->lines();
        for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
            if (line->starts_with("{")) {
                return nlohmann::json::parse(*line, nullptr, false);
            }
        }
        return nlohmann::json::value_t::discarded;
    }

    std::string transcript() const { return "--- page_driver\n" + driver->transcript(); }

private:
    int input = -1;
    int steps = 0;
    std::unique_ptr<ChildProcess> driver;
};

// A monitor as RandR lists it.
struct Monitor {
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

std::vector<Monitor> monitors()
{
    std::vector<Monitor> found;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return found;
    }
    int count = 0;
    XRRMonitorInfo* listed = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    for (int i = 0; i < count; ++i) {
        char* name = XGetAtomName(display, listed[i].name);
        found.push_back({name != nullptr ? name : "", listed[i].x, listed[i].y, listed[i].width, listed[i].height});
        XFree(name);
    }
    XRRFreeMonitors(listed);
    XCloseDisplay(display);
    return found;
}

std::optional<Monitor> monitorOfSize(int width, int height)
{
    for (const auto& monitor : monitors()) {
        if (monitor.width == width && monitor.height == height) {
            return monitor;
        }
    }
    return std::nullopt;
}

// Whether RandR comes to list no monitor of this size within `limit`: the program takes its
// screen away on its own queue after it said so.
bool monitorGoes(int width, int height, std::chrono::milliseconds limit = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (monitorOfSize(width, height)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::string describe(const std::vector<Monitor>& list)
{
    std::string text = "monitors:";
    for (const auto& monitor : list) {
        text += fmt::format(" {} {}x{}+{}+{};", monitor.name, monitor.width, monitor.height, monitor.x, monitor.y);
    }
    return text;
}

// "press 1 at 320,400" as its parts.
struct ButtonEvent {
    std::string kind;
    int button = 0;
    int x = 0;
    int y = 0;
};

std::optional<ButtonEvent> parseButton(const std::string& text)
{
    char kind[16] = {};
    ButtonEvent event;
    if (std::sscanf(text.c_str(), "%15s %d at %d,%d", kind, &event.button, &event.x, &event.y) != 4) {
        return std::nullopt;
    }
    event.kind = kind;
    return event;
}

struct PageAddress {
    std::uint16_t port = 0;
    std::string token;
};

// The port and token of "browser: https://HOST:PORT/#t=TOKEN".
std::optional<PageAddress> addressIn(const std::string& line)
{
    const std::string scheme = "browser: https://";
    const auto slash = line.find("/#t=", scheme.size());
    const auto colon = line.rfind(':', slash);
    if (!line.starts_with(scheme) || slash == std::string::npos || colon == std::string::npos || colon < scheme.size()) {
        return std::nullopt;
    }
    try {
        return PageAddress{static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1, slash - colon - 1))),
                           line.substr(slash + 4)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

class BrowserReceiverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {chromiumPath, chromedriverPath}) {
            if (::access(tool, X_OK) != 0) {
                GTEST_SKIP() << tool << " is not installed (scripts/bootstrap installs chromium and chromium-driver)";
            }
        }
        ASSERT_TRUE(test::setMainMode(test::XvfbEnvironment::display(), mainWidth, mainHeight));
    }

    // tarn-display --headless --browser with a home, configuration, data, state and runtime folder
    // of this test's own (its certificate, token and preferences are there), no session bus (so
    // the private file store) and no usbmuxd; extend mode at full resolution, so that the picture
    // is exactly the size the page asks for.
    ChildProcess startDisplay(const std::string& mode = "extend")
    {
        for (const char* name : {"home", "config/TarnDisplay", "data", "state", "runtime"}) {
            std::filesystem::create_directories(folder / name);
        }
        std::filesystem::permissions(folder / "runtime", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        test::writeFile(folder / "config" / "TarnDisplay" / "preferences.json",
                        nlohmann::json{{"mode", mode}, {"quality", "best"}}.dump());
        ChildProcess::Options options;
        options.errors = ChildProcess::Errors::toOutput;
        options.noInput = true;
        options.environment = {"LANGUAGE=", "LC_ALL=", "LC_MESSAGES=", "LANG=C.UTF-8",
                               "HOME=" + (folder / "home").string(),
                               "XDG_CONFIG_HOME=" + (folder / "config").string(),
                               "XDG_DATA_HOME=" + (folder / "data").string(),
                               "XDG_STATE_HOME=" + (folder / "state").string(),
                               "XDG_RUNTIME_DIR=" + (folder / "runtime").string(),
                               "USBMUXD_SOCKET_ADDRESS=UNIX:" + (folder / "no-usbmuxd").string(),
                               "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder / "no-bus").string()};
        return ChildProcess(TARN_DISPLAY_PATH, {"--headless", "--browser"}, options);
    }

    std::optional<PageAddress> pageAddress(ChildProcess& program)
    {
        const auto line = program.waitForPrefix("browser: https://", 30s);
        return line ? addressIn(*line) : std::nullopt;
    }

    static std::string pageUrl(const PageAddress& address, const std::string& token)
    {
        // The server listens on every address and its certificate names 127.0.0.1 too.
        return fmt::format("https://127.0.0.1:{}/?autostart=1#t={}", address.port, token);
    }

    // The page's session extends to a screen of its own; its page id, empty when it did not.
    static std::string extending(ChildProcess& program, Page& page)
    {
        const auto id = page.eval("localStorage.getItem('tarn.pageId')");
        if (!id.is_string()) {
            return {};
        }
        const std::string session = "session browser:" + id.get<std::string>() + ": ";
        return program.waitForPrefix(session + "Extending to ", 30s) ? id.get<std::string>() : std::string();
    }

    // Takes in what the program printed up to now, for a look at all its lines.
    static void drain(ChildProcess& program)
    {
        program.waitForLine([](const std::string&) { return false; }, 5ms);
    }

    static std::string both(ChildProcess& program, const Page& page)
    {
        drain(program);
        return page.transcript() + "--- tarn-display\n" + program.transcript();
    }

    static ChildProcess motion()
    {
        return ChildProcess(TARN_MOTION_PATH, {}, {.errors = ChildProcess::Errors::discard, .noInput = true});
    }

    test::TempFolder folder{"tarn-browser"};
};

TEST_F(BrowserReceiverTest, ThePageDecodesTheExtendScreenAtTheSizeItsHelloAsked)
{
    auto program = startDisplay();
    const auto address = pageAddress(program);
    ASSERT_TRUE(address) << program.transcript();
    // 1080p: the figures below are for a 1920×1080 view at a device pixel ratio of 1.
    Page page("1920x1080");
    ASSERT_TRUE(page.open(pageUrl(*address, address->token))) << both(program, page);
    ASSERT_TRUE(page.waitUntil("tarnReceiver.framesPainted >= 1")) << both(program, page);
    const auto id = extending(program, page);
    ASSERT_FALSE(id.empty()) << both(program, page);
    EXPECT_TRUE(program.waitForLine([&](const std::string& line) {
        return line.starts_with("device: browser:" + id + " \"") && line.ends_with(" Browser");
    })) << both(program, page);

    // A still screen sends one picture: a moving one over both screens sends sixty a second.
    auto moving = motion();
    ASSERT_TRUE(moving.waitForPrefix("motion: ", 20s));
    ASSERT_TRUE(page.waitUntil("tarnReceiver.framesDecoded >= 10")) << both(program, page);
    const auto state = page.receiver();
    ASSERT_TRUE(state.is_object()) << both(program, page);
    EXPECT_EQ(state["state"], "connected");
    EXPECT_EQ(state["mode"], "extend");
    EXPECT_EQ(state["helloSent"], (nlohmann::json{{"width", 1920}, {"height", 1080}, {"scale", 1}}));
    EXPECT_EQ(state["width"], state["helloSent"]["width"]) << state.dump();
    EXPECT_EQ(state["height"], state["helloSent"]["height"]) << state.dump();
    EXPECT_EQ(state["errors"], nlohmann::json::array()) << state.dump();

    // Figures, not checks: the page's capture-to-paint latency and what Chromium spends on a
    // 1920×1080 stream at 60 frames a second.
    const auto before = page.eval("tarnReceiver.framesPainted");
    const auto cpu = page.run({{"do", "cpu"}, {"seconds", 10}, {"as", "cpu"}}, 60s);
    const auto after = page.receiver();
    const auto latency = page.eval("[tarnReceiver.latency.p50(), tarnReceiver.latency.p95(), "
                                   "tarnReceiver.latency.samples.length]");
    drain(program);
    if (cpu && cpu->is_object() && before.is_number() && after.is_object() && latency.is_array()) {
        const double painted = after["framesPainted"].get<double>() - before.get<double>();
        fmt::print("figure: browser page at 1920x1080 (dpr 1, extend, 60 fps source): {:.1f} frames painted/s\n",
                   painted / 10);
        fmt::print("figure: browser page capture-to-paint latency p50 {:.1f} ms, p95 {:.1f} ms over {} frames\n",
                   latency[0].get<double>(), latency[1].get<double>(), latency[2].get<int>());
        fmt::print("figure: chromium CPU over 10 s at 1080p60: renderer {:.2f} s ({:.0f}% of a core), "
                   "all processes {:.2f} s, by kind {}\n",
                   (*cpu)["renderer"].get<double>(), (*cpu)["renderer"].get<double>() * 10, (*cpu)["total"].get<double>(),
                   (*cpu)["byKind"].dump());
        std::fflush(stdout);
    }
    EXPECT_TRUE(moving.stop(SIGTERM));

    // Quitting ends the session and closes the page's socket cleanly; the page waits to reconnect.
    ASSERT_TRUE(program.stop(SIGTERM, 15s)) << both(program, page);
    EXPECT_EQ(program.waitForExit(1s), 0);
    EXPECT_TRUE(program.waitForLine([&](const std::string& line) { return line == "session browser:" + id + ": ended"; }))
        << program.transcript();
    EXPECT_TRUE(page.waitUntil("tarnReceiver.state !== 'connected'")) << both(program, page);
    EXPECT_EQ(page.eval("tarnReceiver.lastClose.code"), 1000) << both(program, page);
    EXPECT_FALSE(page.finish().contains("error")) << both(program, page);
}

// Two browsers at once: each page is a session and a row of its own, and one leaving ends only
// its own session. (In mirror mode: this X server's one CRTC holds one extended desktop only.)
TEST_F(BrowserReceiverTest, TwoPagesAreTwoSessions)
{
    auto program = startDisplay("mirror");
    const auto address = pageAddress(program);
    ASSERT_TRUE(address) << program.transcript();
    Page first("1280x800");
    Page second("1024x768");
    ASSERT_TRUE(first.open(pageUrl(*address, address->token))) << both(program, first);
    ASSERT_TRUE(second.open(pageUrl(*address, address->token))) << both(program, second);
    ASSERT_TRUE(first.waitUntil("tarnReceiver.framesPainted >= 1")) << both(program, first);
    ASSERT_TRUE(second.waitUntil("tarnReceiver.framesPainted >= 1")) << both(program, second);
    const auto firstId = first.eval("localStorage.getItem('tarn.pageId')");
    const auto secondId = second.eval("localStorage.getItem('tarn.pageId')");
    ASSERT_TRUE(firstId.is_string() && secondId.is_string()) << both(program, first);
    EXPECT_NE(firstId, secondId);
    for (const auto& id : {firstId.get<std::string>(), secondId.get<std::string>()}) {
        EXPECT_TRUE(program.waitForLine([&](const std::string& line) {
            return line.starts_with("session browser:" + id + ": Mirroring to ");
        })) << both(program, first);
        EXPECT_TRUE(program.waitForLine([&](const std::string& line) {
            return line.starts_with("device: browser:" + id + " \"") && line.ends_with(" Browser");
        })) << both(program, first);
    }

    // The second page goes away: its session ends, the first one streams on.
    ASSERT_TRUE(second.open("about:blank")) << both(program, second);
    EXPECT_TRUE(program.waitForLine([&](const std::string& line) {
        return line == "session browser:" + secondId.get<std::string>() + ": ended";
    })) << both(program, second);
    const auto painted = first.eval("tarnReceiver.framesPainted");
    auto moving = motion();
    ASSERT_TRUE(moving.waitForPrefix("motion: ", 20s));
    EXPECT_TRUE(first.waitUntil("tarnReceiver.framesPainted > " + painted.dump() + " + 5")) << both(program, first);
    EXPECT_EQ(first.eval("tarnReceiver.state"), "connected");
    EXPECT_TRUE(moving.stop(SIGTERM));
    EXPECT_FALSE(second.finish().contains("error")) << both(program, second);
    EXPECT_FALSE(first.finish().contains("error")) << both(program, first);
    ASSERT_TRUE(program.stop(SIGTERM, 15s)) << both(program, first);
}

// Closing the tab is the receiver closing, not falling asleep: its session ends at once instead
// of waiting for a wake that never comes.
TEST_F(BrowserReceiverTest, ClosingThePagesTabEndsItsSession)
{
    auto program = startDisplay("mirror");
    const auto address = pageAddress(program);
    ASSERT_TRUE(address) << program.transcript();
    Page page("1024x768");
    ASSERT_TRUE(page.open(pageUrl(*address, address->token))) << both(program, page);
    ASSERT_TRUE(page.waitUntil("tarnReceiver.framesPainted >= 1")) << both(program, page);
    const auto id = page.eval("localStorage.getItem('tarn.pageId')");
    ASSERT_TRUE(id.is_string()) << both(program, page);
    ASSERT_TRUE(page.run({{"do", "closeTab"}})) << both(program, page);
    const std::string session = "session browser:" + id.get<std::string>();
    EXPECT_TRUE(program.waitForLine([&](const std::string& line) {
        return line.find(session + " closed by the receiver") != std::string::npos;
    })) << both(program, page);
    EXPECT_TRUE(program.waitForLine([&](const std::string& line) { return line == session + ": ended"; }))
        << both(program, page);
    page.finish();
    drain(program);
    EXPECT_EQ(program.transcript().find("asleep"), std::string::npos) << program.transcript();
    ASSERT_TRUE(program.stop(SIGTERM, 15s)) << both(program, page);
}

TEST_F(BrowserReceiverTest, TapsScrollsAndTypingOnThePageReachTheXDisplay)
{
    auto program = startDisplay();
    const auto address = pageAddress(program);
    ASSERT_TRUE(address) << program.transcript();
    Page page("1280x800");
    ASSERT_TRUE(page.open(pageUrl(*address, address->token))) << both(program, page);
    // No touch goes out before the page has a picture to put it on.
    ASSERT_TRUE(page.waitUntil("tarnReceiver.framesPainted >= 1")) << both(program, page);
    ASSERT_FALSE(extending(program, page).empty()) << both(program, page);
    const auto screen = monitorOfSize(1280, 800);
    ASSERT_TRUE(screen) << describe(monitors());

    {
        test::ButtonRecorder recorder;
        ASSERT_TRUE(page.tap(320, 200)) << both(program, page);
        const auto taps = recorder.buttons(2, 30s);
        ASSERT_EQ(taps.size(), 2u) << ::testing::PrintToString(taps) << "\n" << both(program, page);
        for (std::size_t i = 0; i < taps.size(); ++i) {
            const auto event = parseButton(taps[i]);
            ASSERT_TRUE(event) << taps[i];
            EXPECT_EQ(event->kind, i == 0 ? "press" : "release") << taps[i];
            EXPECT_EQ(event->button, 1) << taps[i];
            EXPECT_NEAR(event->x, screen->x + 320, 1) << taps[i] << " " << describe(monitors());
            EXPECT_NEAR(event->y, screen->y + 200, 1) << taps[i] << " " << describe(monitors());
        }

        // Two fingers moving down scroll the content down with them: wheel clicks up (button 4)
        // on the extend screen, and nothing else: the first finger waits to press until it
        // knows it is not the first of two, so no click lands where it went down.
        ASSERT_TRUE(page.drag(640, 300, 0, 240)) << both(program, page);
        const auto events = recorder.buttons(2, 15s);
        std::vector<ButtonEvent> wheel;
        for (const auto& text : events) {
            const auto event = parseButton(text);
            ASSERT_TRUE(event) << text;
            EXPECT_NE(event->button, 1) << "a click under the first finger: " << ::testing::PrintToString(events);
            wheel.push_back(*event);
        }
        ASSERT_FALSE(wheel.empty()) << ::testing::PrintToString(events) << "\n" << both(program, page);
        for (const auto& event : wheel) {
            EXPECT_EQ(event.button, 4) << ::testing::PrintToString(events);
            EXPECT_TRUE(event.x >= screen->x && event.x < screen->x + screen->width && event.y >= screen->y &&
                        event.y < screen->y + screen->height)
                << ::testing::PrintToString(events) << " " << describe(monitors());
        }
    }

    // Typing: the page's keyboard button focuses its text field; what is typed there and Return
    // reach the X client with the keyboard focus.
    ChildProcess field("wish8.6", {TK_TEXT_FIELD_PATH},
                       {.errors = ChildProcess::Errors::discard, .noInput = true,
                        .environment = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"}});
    ASSERT_TRUE(field.waitForPrefix("ready", 20s)) << field.transcript();
    const auto button = page.eval("(() => { const box = document.getElementById('keyboard').getBoundingClientRect(); "
                                  "return [box.x + box.width / 2, box.y + box.height / 2]; })()");
    ASSERT_TRUE(button.is_array()) << both(program, page);
    ASSERT_TRUE(page.tap(button[0].get<double>(), button[1].get<double>())) << both(program, page);
    ASSERT_TRUE(page.waitUntil("document.activeElement && document.activeElement.id === 'typing'", 10))
        << both(program, page);
    ASSERT_TRUE(page.type("Tarn 42")) << both(program, page);
    EXPECT_TRUE(field.waitForLine([](const std::string& line) { return line == "text: Tarn 42"; }, 30s))
        << field.transcript() << both(program, page);
    // W3C WebDriver's Return key: the page sends it as the key "enter", on which the field empties.
    ASSERT_TRUE(page.type("\xee\x80\x87")) << both(program, page);
    EXPECT_TRUE(field.waitForLine([](const std::string& line) { return line == "text: "; }, 30s))
        << field.transcript() << both(program, page);

    EXPECT_EQ(page.receiver()["errors"], nlohmann::json::array()) << both(program, page);
    EXPECT_FALSE(page.finish().contains("error")) << both(program, page);
    ASSERT_TRUE(program.stop(SIGTERM, 15s)) << both(program, page);
}

TEST_F(BrowserReceiverTest, ATurnedViewportRebuildsTheExtendScreenUpright)
{
    auto program = startDisplay();
    const auto address = pageAddress(program);
    ASSERT_TRUE(address) << program.transcript();
    Page page("1280x800");
    ASSERT_TRUE(page.open(pageUrl(*address, address->token))) << both(program, page);
    ASSERT_TRUE(page.waitUntil("tarnReceiver.width === 1280 && tarnReceiver.height === 800")) << both(program, page);
    EXPECT_TRUE(monitorOfSize(1280, 800)) << describe(monitors());

    ASSERT_TRUE(page.setViewport(800, 1280)) << both(program, page);
    // The page says hello again once the view has settled; the sender rebuilds its screen and the
    // first picture of the new one reaches the page.
    ASSERT_TRUE(page.waitUntil("tarnReceiver.helloSent.width === 800 && tarnReceiver.helloSent.height === 1280 && "
                               "tarnReceiver.width === 800 && tarnReceiver.height === 1280"))
        << both(program, page);
    EXPECT_TRUE(monitorOfSize(800, 1280)) << describe(monitors());
    EXPECT_FALSE(monitorOfSize(1280, 800)) << describe(monitors());
    EXPECT_TRUE(monitorOfSize(mainWidth, mainHeight)) << describe(monitors());
    const auto state = page.receiver();
    EXPECT_EQ(state["state"], "connected") << state.dump();
    EXPECT_EQ(state["errors"], nlohmann::json::array()) << state.dump();

    // Leaving the page ends its session, and the screen goes with it.
    ASSERT_TRUE(state["pageId"].is_string()) << state.dump();
    ASSERT_TRUE(page.open("about:blank")) << both(program, page);
    EXPECT_TRUE(program.waitForLine([&](const std::string& line) {
        return line == "session browser:" + state["pageId"].get<std::string>() + ": ended";
    }, 30s)) << both(program, page);
    EXPECT_TRUE(monitorGoes(800, 1280)) << describe(monitors()) << "\n" << both(program, page);
    EXPECT_FALSE(page.finish().contains("error")) << both(program, page);
    ASSERT_TRUE(program.stop(SIGTERM, 15s)) << both(program, page);
}

TEST_F(BrowserReceiverTest, AWrongTokenIsRefusedAndTheRightOneConnects)
{
    auto program = startDisplay();
    const auto address = pageAddress(program);
    ASSERT_TRUE(address) << program.transcript();
    Page page("1280x800");
    ASSERT_TRUE(page.open(pageUrl(*address, "Wrong-token_0123456789"))) << both(program, page);
    ASSERT_TRUE(page.waitUntil("tarnReceiver.state === 'refused'")) << both(program, page);
    const auto refused = page.receiver();
    EXPECT_EQ(refused["lastClose"], (nlohmann::json{{"code", 4003}, {"reason", "token refused"}})) << refused.dump();
    EXPECT_EQ(refused["framesDecoded"], 0) << refused.dump();
    drain(program);
    for (const auto& line : program.lines()) {
        EXPECT_FALSE(line.starts_with("session browser:") || line.starts_with("device: browser:")) << line;
        EXPECT_EQ(line.find("Wrong-token"), std::string::npos) << "a token in the log: " << line;
    }

    // The right address, opened anew: the page keeps its id and connects with the new token.
    ASSERT_TRUE(page.open("about:blank")) << both(program, page);
    ASSERT_TRUE(page.open(pageUrl(*address, address->token))) << both(program, page);
    ASSERT_TRUE(page.waitUntil("tarnReceiver.state === 'connected' && tarnReceiver.framesPainted >= 1"))
        << both(program, page);
    const auto connected = page.receiver();
    ASSERT_TRUE(connected["pageId"].is_string()) << connected.dump();
    EXPECT_EQ(connected["pageId"], refused["pageId"]);
    EXPECT_EQ(page.eval("location.hash"), nlohmann::json("")) << "the token stays in the address bar";
    EXPECT_FALSE(extending(program, page).empty()) << both(program, page);
    EXPECT_FALSE(page.finish().contains("error")) << both(program, page);
    ASSERT_TRUE(program.stop(SIGTERM, 15s)) << both(program, page);
    // The address lines are there to be opened; the log never shows the token.
    for (const auto& line : program.lines()) {
        if (!line.starts_with("browser: ")) {
            EXPECT_EQ(line.find(address->token), std::string::npos) << "a token in the log: " << line;
        }
    }
}

// The page shows "refused" and asks for the QR code again; the address it then opens in the same
// tab differs from the page's own only in its fragment, so the browser loads nothing anew.
TEST_F(BrowserReceiverTest, TheRightAddressOpenedInTheRefusedTabConnects)
{
    auto program = startDisplay();
    const auto address = pageAddress(program);
    ASSERT_TRUE(address) << program.transcript();
    Page page("1280x800");
    ASSERT_TRUE(page.open(pageUrl(*address, "Wrong-token_0123456789"))) << both(program, page);
    ASSERT_TRUE(page.waitUntil("tarnReceiver.state === 'refused'")) << both(program, page);
    ASSERT_TRUE(page.open(pageUrl(*address, address->token))) << both(program, page);
    EXPECT_TRUE(page.waitUntil("tarnReceiver.state === 'connected' && tarnReceiver.framesPainted >= 1"))
        << both(program, page);
    EXPECT_EQ(page.eval("location.hash"), nlohmann::json("")) << "the token stays in the address bar";
    page.finish();
    ASSERT_TRUE(program.stop(SIGTERM, 15s)) << both(program, page);
}

} // namespace
} // namespace tarn
