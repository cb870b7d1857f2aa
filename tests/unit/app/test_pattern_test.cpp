// The test pattern on virtual time: when its window appears, how long it looks for the display,
// one window per display, and where the picture's square and counter are.

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/test_pattern.h"
#include "runtime/virtual_time.h"
#include "unit/session/log_capture.h"

namespace tarn::testing {
namespace {

using namespace std::chrono_literals;

// A window system whose screens the test adds; counts the windows open.
struct FakeDesktop final : PatternDesktop {
    // Each window counts itself in and out through a pointer to the desktop's counter, so
    // `openWindows` is the number alive now and the desktop must outlive its windows.
    struct Window final : PatternWindow {
        explicit Window(int* open) : open(open) { ++*open; }
        ~Window() override { --*open; }
        int* open;
    };
    std::optional<PatternArea> screenOf(std::uint32_t displayID) override
    {
        // Counts failed lookups too, which is how the tests tell the number of attempts.
        ++lookups;
        auto found = screens.find(displayID);
        return found == screens.end() ? std::nullopt : std::optional<PatternArea>(found->second);
    }
    std::unique_ptr<PatternWindow> open(const PatternArea& area) override
    {
        opened.push_back(area);
        return std::make_unique<Window>(&openWindows);
    }
    std::map<std::uint32_t, PatternArea> screens;
    std::vector<PatternArea> opened;
    int openWindows = 0;
    int lookups = 0;
};

class TestPatternTest : public ::testing::Test {
protected:
    // Declared first because the log and the queue are made from it; it is therefore destroyed
    // after them.
    VirtualTime time;
    LogCapture log{time};
    std::shared_ptr<Queue> main = time.makeQueue("main");
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::shared_ptr<TestPattern> pattern = std::make_shared<TestPattern>(main, desktop);
};

TEST_F(TestPatternTest, ADisplayAlreadyThereGetsItsWindowAtOnce)
{
    desktop->screens[7] = {1920, 0, 2388, 1668};
    pattern->show(7);
    time.runUntilIdle();
    EXPECT_EQ(desktop->opened, std::vector<PatternArea>{(PatternArea{1920, 0, 2388, 1668})});
    EXPECT_EQ(log.count("test pattern window shown on display 7"), 1);
    // No virtual time has passed, so the first look happens without a delay.
    EXPECT_EQ(time.elapsed(), 0ns);
}

// The numbers fit looks at 0, 300, 600, 900 and 1200 ms. The screen added at 1000 ms is missed by
// the first four and found by the fifth, hence nothing at 1199 ms and a window at 1200 ms.
TEST_F(TestPatternTest, ADisplayAppearingAfterOneSecondIsFoundOnTheFifthAttempt)
{
    pattern->show(7);
    time.advance(1s);
    desktop->screens[7] = {1920, 0, 2388, 1668};
    time.advance(199ms);
    EXPECT_EQ(desktop->openWindows, 0);
    time.advance(1ms);
    EXPECT_EQ(desktop->openWindows, 1);
    EXPECT_EQ(desktop->lookups, 5);
}

// Ten looks 300 ms apart, starting at 0, end at 2700 ms; giving up is logged one interval later,
// at 3000 ms. The further 10 s show that the search does not resume.
TEST_F(TestPatternTest, GivesUpAfterTenAttemptsAndThreeSeconds)
{
    pattern->show(9);
    time.advance(2999ms);
    EXPECT_EQ(log.count("test pattern: screen for display 9 never appeared"), 0);
    time.advance(1ms);
    EXPECT_EQ(log.count("test pattern: screen for display 9 never appeared"), 1);
    EXPECT_EQ(desktop->lookups, 10);
    time.advance(10s);
    EXPECT_EQ(desktop->lookups, 10);
}

TEST_F(TestPatternTest, OneWindowPerDisplayAndHideTakesItAway)
{
    desktop->screens[7] = {0, 0, 100, 100};
    pattern->hide(7); // nothing to hide
    pattern->show(7);
    // Asked for again before runUntilIdle(), so the duplicate has to be caught even when the first
    // request has not been handled yet.
    pattern->show(7);
    time.runUntilIdle();
    EXPECT_EQ(desktop->openWindows, 1);
    EXPECT_EQ(pattern->windowCount(), 1u);
    pattern->hide(7);
    time.runUntilIdle();
    EXPECT_EQ(desktop->openWindows, 0);
}

TEST_F(TestPatternTest, HideDoesNotStopASearch)
{
    pattern->show(7);
    time.advance(300ms);
    // The search is under way and no window exists, so there is nothing for hide() to close; the
    // look at 600 ms still finds the screen and opens one.
    pattern->hide(7);
    desktop->screens[7] = {0, 0, 100, 100};
    time.advance(300ms);
    EXPECT_EQ(desktop->openWindows, 1);
}

TEST(PatternFrame, SquareSweepsItsPathAndTheCounterCountsMilliseconds)
{
    const PatternFrame start = patternFrame(2388, 1668, 0);
    // At time 0 the square is halfway across: x = 0.5 × 2248 = 1124, with y = 1528.
    EXPECT_DOUBLE_EQ(start.squareX, 0.5 * (2388 - 140));
    EXPECT_DOUBLE_EQ(start.squareY, 1668 - 140); // the lowest point of its path
    EXPECT_EQ(start.counter, 0);

    // 12.3456 s is 12345.6 ms, and the fraction is cut off, not rounded. Below, 1000.5 s is
    // 1000500 ms, which leaves 500 after the wrap at 1000000.
    EXPECT_EQ(patternFrame(2388, 1668, 12.3456).counter, 12345);
    EXPECT_EQ(patternFrame(2388, 1668, 1000.5).counter, 500); // wraps every 1000 s
    // Samples 28 moments up to 9.99 s; the square must stay inside the picture at the sides and
    // never rise above y = 100.
    for (double t = 0; t < 10; t += 0.37) {
        const PatternFrame frame = patternFrame(2388, 1668, t);
        EXPECT_GE(frame.squareX, 0);
        EXPECT_LE(frame.squareX, 2388 - 140);
        EXPECT_GE(frame.squareY, 100);
        EXPECT_LE(frame.squareY, 1668 - 140);
    }
    // It moves between any two frames 1/60 s apart.
    const PatternFrame a = patternFrame(2388, 1668, 5.0);
    const PatternFrame b = patternFrame(2388, 1668, 5.0 + 1.0 / 60);
    EXPECT_GT(std::hypot(a.squareX - b.squareX, a.squareY - b.squareY), 1.0);
}

// The interval is 1000 / hertz rounded to the nearest millisecond: 60 Hz gives 16.67, so 17, and
// 144 Hz gives 6.94, so 7. A rate of 1000 Hz is held at 240 Hz, 4.17 and so 4 ms, while infinity
// counts as unknown and gets the 60 Hz value, not the cap.
TEST(PatternRedrawInterval, IsOneRefreshOfTheScreen)
{
    struct Case {
        double hertz;
        long long milliseconds;
    };
    // A screen that does not say (0, nonsense) is taken as 60 Hz; never faster than 240 Hz.
    for (const Case c : {Case{60, 17}, Case{59.94, 17}, Case{144, 7}, Case{30, 33}, Case{240, 4}, Case{1000, 4},
                         Case{0, 17}, Case{-5, 17}, Case{std::nan(""), 17}, Case{INFINITY, 17}}) {
        EXPECT_EQ(patternRedrawInterval(c.hertz).count(), c.milliseconds) << c.hertz;
    }
}

} // namespace
} // namespace tarn::testing
