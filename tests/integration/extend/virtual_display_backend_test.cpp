// The RandR virtual displays on real X servers: the X.org dummy driver (a spare output with its
// own CRTC) and Xvfb (one CRTC, a combined mode split into monitors). Each display must be listed
// for capture at the receiver's size where it was placed, be reachable by the pointer, and leave
// nothing behind, also when the sender that made it was killed.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <fmt/format.h>

#include "media/virtual_display_monitor.h"
#include "platform/linux/x11/randr_virtual_displays.h"
#include "platform/linux/x11/x11_capture.h"
#include "support/xorg_dummy.h"
#include "support/xvfb.h"
#include "unit/session/log_capture.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;

constexpr int mainWidth = 1920;
constexpr int mainHeight = 1080;

struct ScreenState {
    int width = 0;
    int height = 0;
    int modes = 0; // modes named by the program
    int monitors = 0;
};

// What the server shows, read with a connection of the test's own.
ScreenState screenState(const std::string& name)
{
    ScreenState state;
    Display* display = XOpenDisplay(name.c_str());
    if (display == nullptr) {
        return state;
    }
    Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    state.width = attributes.width;
    state.height = attributes.height;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    for (int i = 0; resources != nullptr && i < resources->nmode; ++i) {
        state.modes += std::string(resources->modes[i].name).starts_with("TARN-") ? 1 : 0;
    }
    XRRFreeScreenResources(resources);
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
    state.monitors = count;
    XRRFreeMonitors(monitors);
    XCloseDisplay(display);
    return state;
}

// Moves the pointer to (x, y) and reads back where it went.
std::pair<int, int> warpPointer(const std::string& name, int x, int y)
{
    Display* display = XOpenDisplay(name.c_str());
    Window root = DefaultRootWindow(display);
    XWarpPointer(display, None, root, 0, 0, 0, 0, x, y);
    XSync(display, False);
    Window child = 0;
    Window rootReturn = 0;
    int rootX = 0;
    int rootY = 0;
    int winX = 0;
    int winY = 0;
    unsigned mask = 0;
    XQueryPointer(display, root, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask);
    XCloseDisplay(display);
    return {rootX, rootY};
}

// As another client would: shows another mode of the output that fits the screen on the CRTC that
// shows one of the program's modes (none when the output has no other), and with `destroy` deletes the program's
// mode from the server.
bool takeOurModeAway(const std::string& name, bool destroy)
{
    Display* display = XOpenDisplay(name.c_str());
    if (display == nullptr) {
        return false;
    }
    Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    const auto ours = [&](RRMode mode) {
        for (int i = 0; i < resources->nmode; ++i) {
            if (resources->modes[i].id == mode) {
                return std::string(resources->modes[i].name).starts_with("TARN-");
            }
        }
        return false;
    };
    bool done = false;
    for (int c = 0; c < resources->ncrtc && !done; ++c) {
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, resources->crtcs[c]);
        if (crtc != nullptr && crtc->mode != None && ours(crtc->mode) && crtc->noutput > 0) {
            const RRMode mode = crtc->mode;
            RROutput output = crtc->outputs[0];
            XRROutputInfo* info = XRRGetOutputInfo(display, resources, output);
            // Another mode that fits the screen as it is.
            XWindowAttributes screen{};
            XGetWindowAttributes(display, root, &screen);
            RRMode other = None;
            for (int m = 0; info != nullptr && m < info->nmode && other == None; ++m) {
                for (int i = 0; i < resources->nmode; ++i) {
                    const XRRModeInfo& candidate = resources->modes[i];
                    if (candidate.id == info->modes[m] && !ours(candidate.id) &&
                        static_cast<int>(candidate.width) <= screen.width &&
                        static_cast<int>(candidate.height) <= screen.height) {
                        other = candidate.id;
                    }
                }
            }
            XRRFreeOutputInfo(info);
            XRRSetCrtcConfig(display, resources, resources->crtcs[c], CurrentTime, 0, 0, other, crtc->rotation,
                             other == None ? nullptr : &output, other == None ? 0 : 1);
            if (destroy) {
                XRRDeleteOutputMode(display, output, mode);
                XRRDestroyMode(display, mode);
            }
            done = true;
        }
        XRRFreeCrtcInfo(crtc);
    }
    XRRFreeScreenResources(resources);
    XSync(display, False);
    XCloseDisplay(display);
    return done;
}

VirtualDisplayDescriptor receiver(int wide, int high, std::optional<DisplayPoint> origin = std::nullopt)
{
    VirtualDisplayDescriptor descriptor;
    descriptor.name = "Tarn Display · iPad";
    descriptor.pixelsWide = wide;
    descriptor.pixelsHigh = high;
    descriptor.serial = 0x1234abcd;
    descriptor.widthMillimetres = wide > high ? 147 : 68;
    descriptor.heightMillimetres = wide > high ? 68 : 147;
    descriptor.origin = origin;
    return descriptor;
}

class VirtualDisplayBackend : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        if (GetParam() == "xvfb") {
            // Xvfb cannot grow its root window past its start size: start large, then shrink.
            xvfb = std::make_unique<test::Xvfb>("4400x2600x24");
            display = xvfb->display();
        } else {
            xorg = std::make_unique<test::XorgDummy>();
            display = xorg->display();
            ASSERT_FALSE(display.empty()) << xorg->startFailure();
        }
        ASSERT_FALSE(display.empty());
        ASSERT_TRUE(test::setMainMode(display, mainWidth, mainHeight));
        auto made = makeRandrVirtualDisplays(display.c_str());
        ASSERT_TRUE(made) << made.error();
        displays = made->factory;
        auto service = makeX11CaptureService(display.c_str());
        ASSERT_TRUE(service) << service.error();
        capture = *service;
    }

    std::optional<CaptureDisplay> listed(std::uint32_t id)
    {
        auto all = capture->shareableDisplays();
        if (!all) {
            return std::nullopt;
        }
        auto found = std::find_if(all->begin(), all->end(), [id](const CaptureDisplay& d) { return d.displayID == id; });
        return found == all->end() ? std::nullopt : std::optional<CaptureDisplay>(*found);
    }

    std::unique_ptr<test::Xvfb> xvfb;
    std::unique_ptr<test::XorgDummy> xorg;
    std::string display;
    std::shared_ptr<VirtualDisplayFactory> displays;
    std::shared_ptr<CaptureService> capture;
};

TEST_P(VirtualDisplayBackend, AddsAMonitorRightOfTheMainOneAndTakesItAwayAgain)
{
    const ScreenState before = screenState(display);
    auto made = displays->create(receiver(2388, 1668));
    ASSERT_TRUE(made) << made.error().reason;
    auto virtualDisplay = *made;

    const auto entry = listed(virtualDisplay->displayID());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->width, 2388);
    EXPECT_EQ(entry->height, 1668);
    EXPECT_EQ(virtualDisplay->origin(), (DisplayPoint{mainWidth, 0}));
    EXPECT_EQ(screenState(display).width, mainWidth + 2388);
    EXPECT_EQ(screenState(display).height, 1668);
    EXPECT_EQ(virtualDisplay->modeSelected(), true);
    EXPECT_FALSE(virtualDisplay->isMirrored());
    // What window systems call the screen: the display's own name where the program makes the
    // monitor, the output's where the server does.
    EXPECT_EQ(monitorNameOf(virtualDisplay->displayID(), display.c_str()),
              GetParam() == "xvfb" ? std::optional<std::string>("Tarn Display · iPad") : std::optional<std::string>("DUMMY1"));
    // The pointer enters the new screen like a plugged-in monitor's.
    EXPECT_EQ(warpPointer(display, mainWidth + 1000, 1500), (std::pair{mainWidth + 1000, 1500}));

    const std::uint32_t id = virtualDisplay->displayID();
    virtualDisplay.reset();
    made = {};
    EXPECT_FALSE(listed(id));
    const ScreenState after = screenState(display);
    EXPECT_EQ(after.width, mainWidth);
    EXPECT_EQ(after.height, mainHeight);
    EXPECT_EQ(after.modes, 0);
    EXPECT_EQ(after.monitors, before.monitors);
}

TEST_P(VirtualDisplayBackend, MoreDisplaysOneAfterTheOtherThanTheServerHasOutputs)
{
    for (int round = 0; round < 18; ++round) {
        auto made = displays->create(receiver(1280, 720));
        ASSERT_TRUE(made) << "round " << round << ": " << made.error().reason;
        EXPECT_TRUE(listed((*made)->displayID())) << round;
    }
    EXPECT_EQ(screenState(display).width, mainWidth);
}

TEST_P(VirtualDisplayBackend, PortraitReceiverGetsAPortraitMonitor)
{
    auto made = displays->create(receiver(1668, 2388));
    ASSERT_TRUE(made) << made.error().reason;
    const auto entry = listed((*made)->displayID());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->width, 1668);
    EXPECT_EQ(entry->height, 2388);
}

TEST_P(VirtualDisplayBackend, PlacesItWhereItWasLeftAndFollowsMoves)
{
    // Left of the main monitor: the main one moves right, the coordinates stay relative to it.
    auto made = displays->create(receiver(2388, 1668, DisplayPoint{-2388, 0}));
    ASSERT_TRUE(made) << made.error().reason;
    auto virtualDisplay = *made;
    EXPECT_EQ(virtualDisplay->origin(), (DisplayPoint{-2388, 0}));
    EXPECT_EQ(capture->mainDisplayID() != virtualDisplay->displayID(), true);

    EXPECT_EQ(virtualDisplay->setOrigin(mainWidth, 200), 0);
    EXPECT_EQ(virtualDisplay->origin(), (DisplayPoint{mainWidth, 200}));

    virtualDisplay.reset();
    made = {};
    const ScreenState after = screenState(display);
    EXPECT_EQ(after.width, mainWidth);
    EXPECT_EQ(after.height, mainHeight);
}

TEST_P(VirtualDisplayBackend, MovesOutOfAMirrorSet)
{
    // Showing the same area as the main display is a mirror set.
    auto made = displays->create(receiver(mainWidth, mainHeight, DisplayPoint{0, 0}));
    ASSERT_TRUE(made) << made.error().reason;
    auto virtualDisplay = *made;
    EXPECT_TRUE(virtualDisplay->isMirrored());
    EXPECT_EQ(virtualDisplay->detachFromMirrors(), 0);
    EXPECT_FALSE(virtualDisplay->isMirrored());
    EXPECT_EQ(virtualDisplay->origin(), (DisplayPoint{mainWidth, 0}));
}

// A receiver turned round comes back centred on its remembered place, which can lie over the main
// display: it settles beside it on the side it was on, once, and that place is what is remembered.
TEST_P(VirtualDisplayBackend, ARotatedDisplayOverItsNeighbourSettlesBesideItOnce)
{
    struct Case {
        const char* name;
        int wide;
        int high;
        DisplayPoint remembered; // the centre kept from the other orientation
        DisplayPoint settled;
    };
    const std::vector<Case> cases{
        {"below", 720, 1280, {280, 800}, {280, mainHeight}},
        {"left", 1280, 720, {-1000, 280}, {-1280, 280}},
        {"right", 1280, 720, {1640, 280}, {mainWidth, 280}},
        {"above", 720, 1280, {280, -1000}, {280, -1280}},
    };
    for (const Case& c : cases) {
        VirtualTime time;
        LogCapture log{time};
        auto made = displays->create(receiver(c.wide, c.high, c.remembered));
        ASSERT_TRUE(made) << c.name << ": " << made.error().reason;
        auto virtualDisplay = *made;
        EXPECT_EQ(virtualDisplay->origin(), c.settled) << c.name;
        EXPECT_FALSE(virtualDisplay->isMirrored()) << c.name;

        std::vector<DisplayPoint> reported;
        {
            VirtualDisplayMonitor monitor(*virtualDisplay, time.makeQueue("sender.video"), time.clock(),
                                          {c.wide / 2, c.high / 2, c.remembered,
                                           [&reported](DisplayPoint origin) { reported.push_back(origin); }});
            time.advance(10s);
        }
        const auto lines = log.lines();
        const auto restores = std::count_if(lines.begin(), lines.end(),
                                            [](const std::string& line) { return line.find("→ restored") != std::string::npos; });
        const auto detaches = std::count_if(lines.begin(), lines.end(),
                                            [](const std::string& line) { return line.find("mirror set") != std::string::npos; });
        EXPECT_EQ(restores, 1) << c.name;
        EXPECT_EQ(detaches, 0) << c.name;
        EXPECT_EQ(reported, std::vector<DisplayPoint>{c.settled}) << c.name;
        EXPECT_EQ(virtualDisplay->origin(), c.settled) << c.name;
    }
}

// Another client takes the display's mode off its screen, or away from the server altogether: the
// next check makes it again and shows it, once, and the checks after that have nothing to do.
TEST_P(VirtualDisplayBackend, AModeAnotherClientTookAwayIsMadeAgainAndSelected)
{
    struct Case {
        const char* name;
        bool destroy; // else only another mode (or none) is shown
        const char* line;
    };
    const std::vector<Case> cases{
        {"changed", false, "HiDPI mode (re)selected: 640x360@2x (result 0)"},
        {"deleted", true, "@2x mode vanished from display {} — re-applying settings"},
    };
    for (const Case& c : cases) {
        VirtualTime time;
        LogCapture log{time};
        auto made = displays->create(receiver(1280, 720));
        ASSERT_TRUE(made) << c.name << ": " << made.error().reason;
        auto virtualDisplay = *made;
        const std::string line = fmt::format(fmt::runtime(c.line), virtualDisplay->displayID());
        VirtualDisplayMonitor monitor(*virtualDisplay, time.makeQueue("sender.video"), time.clock(),
                                      {640, 360, std::nullopt, nullptr});
        time.advance(200ms); // seen selected: checks every 2 s from now
        ASSERT_EQ(virtualDisplay->modeSelected(), true) << c.name;

        ASSERT_TRUE(takeOurModeAway(display, c.destroy)) << c.name;
        EXPECT_EQ(virtualDisplay->modeSelected(), c.destroy ? std::nullopt : std::optional<bool>(false)) << c.name;
        time.advance(2s);
        EXPECT_EQ(log.count(line), 1) << c.name;
        EXPECT_EQ(virtualDisplay->modeSelected(), true) << c.name;
        const auto entry = listed(virtualDisplay->displayID());
        ASSERT_TRUE(entry) << c.name;
        EXPECT_EQ(entry->width, 1280) << c.name;
        EXPECT_EQ(entry->height, 720) << c.name;

        time.advance(10s);
        EXPECT_EQ(log.count(line), 1) << c.name;
        const auto lines = log.lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.find("(re)selected") != std::string::npos; }),
                  c.destroy ? 0 : 1)
            << c.name;
    }
}

TEST_P(VirtualDisplayBackend, WhatAKilledSenderLeftIsRemovedAtTheNextStart)
{
    const ScreenState before = screenState(display);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A sender that dies with its display up: nothing of it runs any destructor.
        auto made = makeRandrVirtualDisplays(display.c_str());
        if (made) {
            auto created = made->factory->create(receiver(2388, 1668));
            if (created) {
                ::kill(::getpid(), SIGKILL);
            }
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child could not make a display";
    EXPECT_EQ(screenState(display).width, mainWidth + 2388);

    auto next = makeRandrVirtualDisplays(display.c_str());
    ASSERT_TRUE(next) << next.error();
    EXPECT_FALSE(next->removedLeftovers.empty());
    const ScreenState after = screenState(display);
    EXPECT_EQ(after.width, mainWidth);
    EXPECT_EQ(after.height, mainHeight);
    EXPECT_EQ(after.modes, 0);
    EXPECT_EQ(after.monitors, before.monitors);
    // And a new display can be made at once.
    EXPECT_TRUE(next->factory->create(receiver(2388, 1668)));
}

TEST(VirtualDisplayServer, WithoutRandrEveryDisplayFailsAsUnsupportedSayingWhy)
{
    test::Xvfb xvfb("1920x1080x24", {"-extension", "RANDR"});
    ASSERT_FALSE(xvfb.display().empty());
    auto made = makeRandrVirtualDisplays(xvfb.display().c_str());
    ASSERT_TRUE(made) << made.error();
    EXPECT_NE(made->unsupported.find("RandR 1.5"), std::string::npos) << made->unsupported;
    auto created = made->factory->create(receiver(2388, 1668));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().code, std::errc::not_supported);
    EXPECT_EQ(created.error().reason, made->unsupported);
}

TEST(VirtualDisplayServer, AScreenThatCannotGrowSaysHowLargeItCanBe)
{
    test::Xvfb xvfb("1280x800x24");
    ASSERT_FALSE(xvfb.display().empty());
    auto made = makeRandrVirtualDisplays(xvfb.display().c_str());
    ASSERT_TRUE(made) << made.error();
    auto created = made->factory->create(receiver(2388, 1668));
    ASSERT_FALSE(created);
    EXPECT_NE(created.error().code, std::errc::not_supported);
    EXPECT_EQ(created.error().reason,
              "the X server's screen can grow to 1280x800 at most, and the desktop with this display needs 3668x1668");
    EXPECT_EQ(screenState(xvfb.display()).modes, 0); // nothing left behind
}

INSTANTIATE_TEST_SUITE_P(Servers, VirtualDisplayBackend, ::testing::Values("dummy", "xvfb"),
                         [](const ::testing::TestParamInfo<std::string>& server) { return server.param; });

} // namespace
} // namespace tarn
