// The input injector on a real X server: where its events land, what a text field receives,
// and the keyboard mapping it leaves behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fmt/format.h>
#include <xcb/xcb.h>

#include "input/input_injector.h"
#include "platform/linux/x11/keyboard_map.h"
#include "platform/linux/x11/x11_monitors.h"
#include "platform/linux/x11/xcb_handles.h"
#include "platform/linux/x11/xtest_input_events.h"
#include "runtime/clock.h"
#include "runtime/serial_queue.h"
#include "support/child_process.h"
#include "support/xvfb.h"
#include "button_recorder.h"
#include "keyboard_mapping.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Injects touches, scrolls and text into a private X server and checks the outcome from outside
// the injector: button events seen by a recorder, lines printed by a text field process, and the
// server's keyboard mapping. The server is registered during static initialisation, so it is up
// before the first test and shared by the tests here. An injector takes the events object of the
// fixture and a monitor id, which for the monitors made here is the atom of the monitor's name.
// Tests that add a monitor delete it again, because it would otherwise stay on the shared server.
const auto* const xvfb = ::testing::AddGlobalTestEnvironment(new test::XvfbEnvironment("1280x800x24"));

class XTestInput : public ::testing::Test {
protected:
    std::shared_ptr<InputEvents> events = *makeXTestInputEvents({}, makeSerialQueue("input.x11"), SystemClock::shared());

    // Asks the server over a connection of its own that closes on return; the id is a plain number
    // and stays usable.
    std::uint32_t mainDisplay()
    {
        xcb_screen_t* screen = nullptr;
        auto connection = x11::connectTo(nullptr, &screen);
        const auto monitors = x11::listMonitors(connection.get(), *screen);
        return x11::mainMonitor(*monitors)->id;
    }
};

// Touch positions are fractions of the display: 0.25 × 1280 = 320 and 0.5 × 800 = 400 for the
// press, 0.75 × 1280 = 960 and 0.25 × 800 = 200 for the release. The drag in between adds no
// button event.
TEST_F(XTestInput, TouchesPressDragAndReleaseAtTheRootPixelOfTheDisplay)
{
    test::ButtonRecorder recorder;
    InputInjector injector(events, mainDisplay());
    injector.touch("began", 0.25, 0.5);
    injector.touch("moved", 0.5, 0.5);
    injector.touch("ended", 0.75, 0.25);
    EXPECT_THAT(recorder.buttons(2), ElementsAre("press 1 at 320,400", "release 1 at 960,200"));
}

TEST_F(XTestInput, TouchesOnASecondMonitorLandInsideIt)
{
    Display* display = XOpenDisplay(nullptr);
    // Zero outputs: the monitor is just a named rectangle of the root window.
    XRRMonitorInfo* monitor = XRRAllocateMonitor(display, 0);
    monitor->name = XInternAtom(display, "tarn-side", False);
    monitor->x = 640;
    monitor->y = 400;
    monitor->width = 640;
    monitor->height = 400;
    XRRSetMonitor(display, DefaultRootWindow(display), monitor);
    // Copied out before the struct that holds it is freed.
    const auto side = static_cast<std::uint32_t>(monitor->name);
    XRRFreeMonitors(monitor);
    // The injector does not use this connection, so the server must have handled the request
    // before the first touch.
    XSync(display, False);

    test::ButtonRecorder recorder;
    {
        InputInjector injector(events, side);
        injector.touch("began", 0.5, 0.5);
        injector.touch("ended", 1, 1);
        // The far corner is 640 + 640 and 400 + 400, one past the last pixel. The injector keeps
        // that point, while the pointer is released at 1279,799.
        EXPECT_EQ(injector.lastPoint(), (GlobalPoint{1280, 800}));
    }
    EXPECT_THAT(recorder.buttons(2), ElementsAre("press 1 at 960,600", "release 1 at 1279,799"));
    XRRDeleteMonitor(display, DefaultRootWindow(display), side);
    XCloseDisplay(display);
}

// Sets (or moves, when it exists) the monitor `name` over the root window.
std::uint32_t placeMonitor(const char* name, int x, int y, int width, int height)
{
    Display* display = XOpenDisplay(nullptr);
    // The server gives the same name the same atom, so a monitor that is moved keeps its id.
    const Atom atom = XInternAtom(display, name, False);
    int count = 0;
    // False lists inactive monitors too, so an existing one of this name is found in either state.
    XRRMonitorInfo* listed = XRRGetMonitors(display, DefaultRootWindow(display), False, &count);
    for (int i = 0; i < count; ++i) {
        if (listed[i].name == atom) {
            XRRDeleteMonitor(display, DefaultRootWindow(display), atom); // a name cannot be set twice
        }
    }
    XRRFreeMonitors(listed);
    XRRMonitorInfo* monitor = XRRAllocateMonitor(display, 0);
    monitor->name = atom;
    monitor->x = x;
    monitor->y = y;
    monitor->width = width;
    monitor->height = height;
    XRRSetMonitor(display, DefaultRootWindow(display), monitor);
    XRRFreeMonitors(monitor);
    // On return the server has the new rectangle, and a touch sent next over another connection
    // meets it.
    XSync(display, False);
    XCloseDisplay(display);
    return static_cast<std::uint32_t>(atom);
}

// One injector lives through both moves and is not told of them. The centre follows the monitor: 0
// + 320, 0 + 200, then 640 + 320, 400 + 200, then 320 + 160, 0 + 100.
TEST_F(XTestInput, ATouchLandsAtTheCentreOfTheMonitorWhereItIsNow)
{
    const std::uint32_t moving = placeMonitor("tarn-moving", 0, 0, 640, 400);
    test::ButtonRecorder recorder;
    InputInjector injector(events, moving);
    injector.touch("began", 0.5, 0.5);
    injector.touch("ended", 0.5, 0.5);
    placeMonitor("tarn-moving", 640, 400, 640, 400); // moved by hand while the session runs
    injector.touch("began", 0.5, 0.5);
    injector.touch("ended", 0.5, 0.5);
    placeMonitor("tarn-moving", 320, 0, 320, 200); // and made smaller
    injector.touch("began", 0.5, 0.5);
    injector.touch("ended", 0.5, 0.5);
    EXPECT_THAT(recorder.buttons(6), ElementsAre("press 1 at 320,200", "release 1 at 320,200", "press 1 at 960,600",
                                                 "release 1 at 960,600", "press 1 at 480,100", "release 1 at 480,100"));
    Display* display = XOpenDisplay(nullptr);
    XRRDeleteMonitor(display, DefaultRootWindow(display), moving);
    XCloseDisplay(display);
}

TEST_F(XTestInput, ScrollsArriveAsWheelClicks)
{
    test::ButtonRecorder recorder;
    InputInjector injector(events, mainDisplay());
    // Puts the pointer at a known place, since wheel clicks are reported where it stands.
    injector.touch("moved", 0.5, 0.5);
    injector.scroll(0, 2 * WheelAccumulator::pixelsPerClick);
    injector.scroll(-WheelAccumulator::pixelsPerClick, 0);
    // X reports wheel clicks as buttons: two clicks' worth of positive vertical scroll give two
    // pairs of button 4, one of negative horizontal scroll gives a pair of button 7.
    EXPECT_THAT(recorder.buttons(6), ElementsAre("press 4 at 640,400", "release 4 at 640,400", "press 4 at 640,400",
                                                 "release 4 at 640,400", "press 7 at 640,400",
                                                 "release 7 at 640,400"));
}

TEST_F(XTestInput, TextOfEveryScriptArrivesExactlyInATextFieldAndTheMappingIsRestored)
{
    xcb_screen_t* screen = nullptr;
    auto connection = x11::connectTo(nullptr, &screen);
    // Read before anything is typed, as the state to return to.
    const auto before = x11::KeyboardMap::read(connection.get()).keysyms();

    test::ChildProcess window(TEXT_FIELD_WINDOW_PATH, {}, {.errors = test::ChildProcess::Errors::discard});
    ASSERT_TRUE(window.waitForPrefix("ready")) << window.transcript();
    InputInjector injector(events, mainDisplay());
    injector.touch("began", 200.0 / 1280, 40.0 / 800); // into the field
    injector.touch("ended", 200.0 / 1280, 40.0 / 800);

    injector.typeText("a"); // the field has the keyboard
    ASSERT_TRUE(window.waitForLine([](const std::string& line) { return line == "text: a"; }, 5s));
    // Empties the field, because the next check compares the whole line.
    injector.pressKey(RemoteKey::backspace);
    ASSERT_TRUE(window.waitForLine([](const std::string& line) { return line == "text: "; }, 5s));

    // The thumb is two code points and the last accent is a separate combining mark; they must
    // arrive uncombined and in order.
    const std::string text = "Grüße, naïve café! Ωμέγα 你好世界 👍🏽 e\u0301 ok";
    injector.typeText(text);
    EXPECT_TRUE(window.waitForLine([&](const std::string& line) { return line == "text: " + text; }, 5s))
        << window.transcript();

    // Typing over the selection leaves "x"; the cursor then goes before it, where backspace has
    // nothing to delete, so "y" lands in front.
    injector.pressKey(RemoteKey::selectAll);
    injector.typeText("x");
    injector.pressKey(RemoteKey::left);
    injector.pressKey(RemoteKey::backspace); // nothing left of the cursor
    injector.typeText("y");
    EXPECT_TRUE(window.waitForLine([](const std::string& line) { return line == "text: yx"; }, 5s))
        << window.transcript();

    EXPECT_TRUE(test::mappingBecomes(before));
}

} // namespace
} // namespace tarn
