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

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "platform/linux/x11/randr_virtual_displays.h"
#include "platform/linux/x11/x11_capture.h"
#include "support/xorg_dummy.h"
#include "support/xvfb.h"

namespace tarn {
namespace {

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
    ASSERT_TRUE(made) << made.error().message();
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
        ASSERT_TRUE(made) << "round " << round << ": " << made.error().message();
        EXPECT_TRUE(listed((*made)->displayID())) << round;
    }
    EXPECT_EQ(screenState(display).width, mainWidth);
}

TEST_P(VirtualDisplayBackend, PortraitReceiverGetsAPortraitMonitor)
{
    auto made = displays->create(receiver(1668, 2388));
    ASSERT_TRUE(made) << made.error().message();
    const auto entry = listed((*made)->displayID());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->width, 1668);
    EXPECT_EQ(entry->height, 2388);
}

TEST_P(VirtualDisplayBackend, PlacesItWhereItWasLeftAndFollowsMoves)
{
    // Left of the main monitor: the main one moves right, the coordinates stay relative to it.
    auto made = displays->create(receiver(2388, 1668, DisplayPoint{-2388, 0}));
    ASSERT_TRUE(made) << made.error().message();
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
    auto made = displays->create(receiver(1280, 720, DisplayPoint{0, 0}));
    ASSERT_TRUE(made) << made.error().message();
    auto virtualDisplay = *made;
    EXPECT_TRUE(virtualDisplay->isMirrored());
    EXPECT_EQ(virtualDisplay->detachFromMirrors(), 0);
    EXPECT_FALSE(virtualDisplay->isMirrored());
    EXPECT_EQ(virtualDisplay->origin(), (DisplayPoint{mainWidth, 0}));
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

INSTANTIATE_TEST_SUITE_P(Servers, VirtualDisplayBackend, ::testing::Values("dummy", "xvfb"),
                         [](const ::testing::TestParamInfo<std::string>& server) { return server.param; });

} // namespace
} // namespace tarn
