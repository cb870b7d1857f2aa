/*
 * Follows a capture stream of a RandR monitor that covers only a part of the screen, from its
 * first frame until the monitor is removed. The painter, the monitor editor and the capture
 * service are separate clients of one X server, so each change is synchronised with the server
 * before the next client relies on it. A witness stream of the main display shows when a drawing
 * outside the monitor has been noticed, which makes the missing frame of the monitor's stream
 * meaningful.
 */
#include "platform/linux/x11/x11_capture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "capture_test_support.h"
#include "runtime/serial_queue.h"
#include "support/waitable.h"
#include "support/xvfb.h"

namespace tarn {
namespace {

// Adds and removes RandR monitors the way a virtual display does (with libXrandr: libxcb's
// set-monitor request is broken in the version at hand).
class MonitorEditor {
public:
    // XOpenDisplay gives null when it cannot connect; the destructor allows for that, while the
    // other methods need an open display.
    explicit MonitorEditor(const std::string& name) : display(XOpenDisplay(name.c_str())) {}
    ~MonitorEditor()
    {
        if (display != nullptr) {
            XCloseDisplay(display);
        }
    }
    MonitorEditor(const MonitorEditor&) = delete;
    MonitorEditor& operator=(const MonitorEditor&) = delete;

    std::uint32_t add(const char* name, int x, int y, int width, int height)
    {
        // Room for no outputs: the monitor is a mere rectangle of the screen, with no physical
        // output behind it.
        XRRMonitorInfo* monitor = XRRAllocateMonitor(display, 0);
        monitor->name = XInternAtom(display, name, False);
        monitor->x = x;
        monitor->y = y;
        monitor->width = width;
        monitor->height = height;
        // The size in millimetres, at four pixels to each: 200 × 150 pixels become 50 × 37.
        monitor->mwidth = width / 4;
        monitor->mheight = height / 4;
        XRRSetMonitor(display, DefaultRootWindow(display), monitor);
        // Read before the structure is freed. The atom of the name doubles as the display ID in
        // the capture service.
        const auto atom = static_cast<std::uint32_t>(monitor->name);
        XRRFreeMonitors(monitor);
        // Waits until the server has processed the request, since the capture service looks at the
        // monitors over a connection of its own.
        XSync(display, False);
        return atom;
    }

    void remove(std::uint32_t atom)
    {
        XRRDeleteMonitor(display, DefaultRootWindow(display), atom);
        XSync(display, False);
    }

    // A server gives the same atom for a name to all its clients, so the result can be compared
    // with the service's display IDs.
    std::uint32_t atom(const char* name) { return static_cast<std::uint32_t>(XInternAtom(display, name, False)); }

private:
    Display* display;
};

TEST(X11CaptureMonitorTest, CapturesASecondMonitorOnlyForChangesInsideItUntilItIsRemoved)
{
    const std::string& display = test::XvfbEnvironment::display();
    test::Painter painter(display);
    MonitorEditor editor(display);
    painter.fill(0, 0, 640, 480, 0xff0000);
    // Blue fills exactly the monitor's future rectangle and red surrounds it, so a capture with a
    // wrong offset shows red.
    painter.fill(400, 300, 200, 150, 0x0000ff);
    const std::uint32_t extra = editor.add("extra", 400, 300, 200, 150);

    auto service = makeX11CaptureService(display.c_str());
    ASSERT_TRUE(service) << service.error();
    auto displays = (*service)->shareableDisplays();
    ASSERT_TRUE(displays);
    const std::uint32_t main = editor.atom("screen");
    EXPECT_EQ((*service)->mainDisplayID(), main) << "no monitor is primary here: the one the server made for its output";
    EXPECT_EQ(displays->size(), 2u);
    // Looked up rather than compared by position, as the order of the displays is not part of what
    // is tested.
    EXPECT_NE(std::find(displays->begin(), displays->end(), CaptureDisplay{main, 640, 480}), displays->end());
    EXPECT_NE(std::find(displays->begin(), displays->end(), CaptureDisplay{extra, 200, 150}), displays->end());
    EXPECT_EQ((*service)->currentModePixelSize(extra), (PixelSize{200, 150}));

    test::FrameLog log;
    auto queue = makeSerialQueue("capture-test");
    auto stream = (*service)->startCapture({.displayID = extra, .width = 200, .height = 150}, queue, log.handlers());
    ASSERT_TRUE(stream);
    ASSERT_TRUE(log.waitForFrames(1));
    const auto blue = test::expectedYuv(0x0000ff);
    // The origin, the middle and the last 2 × 2 chroma block. U tells the colours apart well: 240
    // for blue, 91 for the red around it.
    for (const auto& [x, y] : {std::pair{0, 0}, {100, 75}, {198, 148}}) {
        EXPECT_NEAR(test::yuvAt(*log.frame(0), x, y).u, blue.u, 2) << x << "," << y;
    }

    // The main display sees the change outside the monitor; the monitor's stream heard of it too.
    test::Witness witness(**service, queue);
    ASSERT_TRUE(witness.started());
    ASSERT_TRUE(witness.draw(painter, 0, 0, 100, 100, 0x00ff00));
    EXPECT_EQ(log.count(), 1u) << "a change outside the monitor brings no frame";
    // Screen position 450,350 is 50,50 within the monitor, so the middle of the square is at
    // 60,60. Luma rises there from 41 for blue to 210 for yellow.
    painter.fill(450, 350, 20, 20, 0xffff00);
    ASSERT_TRUE(log.waitForFrames(2));
    EXPECT_NEAR(test::yuvAt(*log.frame(1), 60, 60).y, test::expectedYuv(0xffff00).y, 2)
        << "the frame after the first must be the change inside the monitor";

    editor.remove(extra);
    ASSERT_TRUE(log.waitForStop());
    EXPECT_EQ(log.stops(), std::vector<std::string>{"display " + std::to_string(extra) + " disconnected"});

    // The stream has already ended by itself, yet a stop must still call back.
    auto done = std::make_shared<test::Waitable<bool>>();
    (*stream)->stopCapture([done] { done->set(true); });
    EXPECT_TRUE(done->wait());
}

} // namespace
} // namespace tarn
