// The checks that follow a virtual display while it lives, on virtual time: mirror sets undone,
// its mode kept selected, the restore window with its settled origin, and origins reported once.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_capture.h"
#include "media/virtual_display_monitor.h"
#include "runtime/virtual_time.h"
#include "unit/session/log_capture.h"

namespace tarn::testing {
namespace {

using namespace std::chrono_literals;

// Virtual time drives the checks, so a test sets fields of the fake desktop, advances the clock,
// then reads the reported origins, call counters and log lines. Nothing happens between advances,
// which makes the exact millisecond of a check testable.
class VirtualDisplayMonitorTest : public ::testing::Test {
protected:
    void watch(std::optional<DisplayPoint> target)
    {
        VirtualDisplayMonitor::Settings settings{1194, 834, target,
                                                 [this](DisplayPoint origin) { reported.push_back(origin); }};
        monitor = std::make_unique<VirtualDisplayMonitor>(display, queue, time.clock(), std::move(settings));
    }
    int logCount(const std::string& line) const { return log.count(line); }

    // Members initialise in declaration order: the log and the queue are built from this clock, so
    // it must come first.
    VirtualTime time;
    LogCapture log{time};
    std::shared_ptr<Queue> queue = time.makeQueue("sender.video");
    int alive = 0;
    std::shared_ptr<FakeDesktopDisplay> desktop = std::make_shared<FakeDesktopDisplay>();
    // The 7 is the number seen in the expected log lines; alive and desktop must be initialised
    // before it.
    FakeVirtualDisplay display{7, &alive, desktop};
    std::vector<DisplayPoint> reported;
    // Declared last and so destroyed first, while the vector its origin callback pushes to still
    // exists.
    std::unique_ptr<VirtualDisplayMonitor> monitor;
};

TEST_F(VirtualDisplayMonitorTest, WithoutTargetReportsWhereTheDesktopPutItAndEachMoveOnce)
{
    watch(std::nullopt);
    // 199 ms plus 1 ms pins the first check to 200 ms after the start; nothing is reported on
    // construction.
    time.advance(199ms);
    EXPECT_TRUE(reported.empty());
    time.advance(1ms);
    EXPECT_EQ(reported, std::vector<DisplayPoint>{(DisplayPoint{1920, 0})});

    time.advance(10s);
    EXPECT_EQ(reported.size(), 1u);
    desktop->origin = DisplayPoint{-2388, 100}; // the user moved it
    time.advance(2s);
    // Writing the same origin again is no move, so the following 10 s must add no third report.
    desktop->origin = DisplayPoint{-2388, 100};
    time.advance(10s);
    EXPECT_EQ(reported, (std::vector<DisplayPoint>{{1920, 0}, {-2388, 100}}));
    EXPECT_EQ(desktop->setOriginCalls, 0);
}

TEST_F(VirtualDisplayMonitorTest, TargetWhereTheDesktopPutItIsLeftAloneUntilTheWindowEnds)
{
    watch(DisplayPoint{1920, 0});
    // The target equals the current origin, so no move is needed, yet the report is still held
    // back while the restore window of 6 s runs.
    time.advance(5900ms);
    EXPECT_EQ(desktop->setOriginCalls, 0);
    EXPECT_TRUE(reported.empty());
    EXPECT_TRUE(log.lines().empty());
    time.advance(2s); // the first check after 6 s
    EXPECT_EQ(reported, std::vector<DisplayPoint>{(DisplayPoint{1920, 0})});
    time.advance(20s);
    EXPECT_EQ(reported.size(), 1u);
}

TEST_F(VirtualDisplayMonitorTest, RestoresOnceAndThenKeepsWhereTheDesktopSettledIt)
{
    // The desktop lands the display 3 lower than asked, at (1512,3) instead of (1512,0).
    desktop->settle = [](DisplayPoint) { return DisplayPoint{1512, 3}; };
    watch(DisplayPoint{1512, 0});
    time.advance(200ms);
    EXPECT_EQ(logCount("display 7 origin (1920,0) → restored (1512,0), settled (1512,3) (result 0)"), 1);
    time.advance(5s);
    // The settled origin counts as restored; comparing with the target alone would call setOrigin
    // again at later checks.
    EXPECT_EQ(desktop->setOriginCalls, 1);
    EXPECT_TRUE(reported.empty());

    // A move after the window is the user's: reported, not undone.
    desktop->origin = DisplayPoint{0, 1080};
    time.advance(2s);
    EXPECT_EQ(desktop->setOriginCalls, 1);
    EXPECT_EQ(reported, std::vector<DisplayPoint>{(DisplayPoint{0, 1080})});
}

TEST_F(VirtualDisplayMonitorTest, MovesBackDuringTheWindow)
{
    watch(DisplayPoint{-1668, 0});
    time.advance(200ms);
    EXPECT_EQ(desktop->setOriginCalls, 1);
    desktop->origin = DisplayPoint{1920, 0};
    // The clock goes from 0.2 s to 2.2 s, still within the window, so the move is undone and not
    // reported.
    time.advance(2s);
    EXPECT_EQ(desktop->setOriginCalls, 2);
    EXPECT_EQ(desktop->origin, (DisplayPoint{-1668, 0}));
    EXPECT_TRUE(reported.empty());
}

TEST_F(VirtualDisplayMonitorTest, ModeChecksEvery200msUntilSeenThenEveryTwoSeconds)
{
    desktop->modeSelected = std::nullopt; // not there yet: nothing to do, nothing logged
    watch(std::nullopt);
    time.advance(1s);
    EXPECT_EQ(desktop->selectModeCalls, 0);
    EXPECT_TRUE(log.lines().empty());

    desktop->modeSelected = false;
    desktop->result = 3;
    time.advance(200ms);
    EXPECT_EQ(logCount("HiDPI mode (re)selected: 1194x834@2x (result 3)"), 1);
    time.advance(200ms); // failed: tried again at the next fast check
    EXPECT_EQ(desktop->selectModeCalls, 2);

    // Checks at 1.2 s and 1.4 s failed; this one at 1.6 s succeeds and ends the fast pace.
    desktop->result = 0;
    time.advance(200ms);
    EXPECT_EQ(logCount("HiDPI mode (re)selected: 1194x834@2x (result 0)"), 1);
    const int calls = desktop->selectModeCalls;
    // The next check is due at 3.6 s, 2 s after the success, and this stops at 3.5 s.
    time.advance(1900ms);
    EXPECT_EQ(desktop->selectModeCalls, calls);

    desktop->modeSelected = std::nullopt; // vanished after it was seen: re-applied every 2 s
    time.advance(100ms);
    EXPECT_EQ(logCount("@2x mode vanished from display 7 — re-applying settings"), 1);
    // Checks at 5.6 s and 7.6 s add two lines to the one from 3.6 s, making three.
    time.advance(4s);
    EXPECT_EQ(logCount("@2x mode vanished from display 7 — re-applying settings"), 3);
}

TEST_F(VirtualDisplayMonitorTest, UndoesAMirrorSet)
{
    desktop->mirrored = true;
    desktop->result = 0;
    watch(std::nullopt);
    // The first check detaches the display; the 10 s after it must not detach again.
    time.advance(200ms);
    EXPECT_EQ(desktop->detachCalls, 1);
    EXPECT_EQ(logCount("virtual display 7 was in a mirror set — detached to extend (result 0)"), 1);
    time.advance(10s);
    EXPECT_EQ(desktop->detachCalls, 1);
}

TEST_F(VirtualDisplayMonitorTest, DisplayGoneIsLoggedOnceAndDestroyingStopsTheChecks)
{
    watch(std::nullopt);
    desktop->origin = std::nullopt;
    time.advance(10s);
    EXPECT_EQ(logCount("virtual display terminated by the system"), 1);
    monitor.reset();
    // A check that outlived the monitor could now show up as a detach call, and a timer left
    // behind as a pending count above zero.
    desktop->mirrored = true;
    time.advance(10s);
    EXPECT_EQ(desktop->detachCalls, 0);
    EXPECT_EQ(time.pendingCount(), 0u);
}

} // namespace
} // namespace tarn::testing
