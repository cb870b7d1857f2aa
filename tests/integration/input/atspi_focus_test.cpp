// The focused input detector against a real Qt window over a private session bus with its own
// accessibility bus.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "input/input_injector.h"
#include "platform/linux/atspi/atspi_focus_rules.h"
#include "platform/linux/atspi/atspi_focused_input.h"
#include "platform/linux/x11/xtest_input_events.h"
#include "runtime/clock.h"
#include "runtime/serial_queue.h"
#include "support/child_process.h"
#include "support/focus_answers.h"
#include "support/log_capture.h"
#include "support/private_bus.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"
#include "support/xvfb.h"
#include "main_display.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;

// GoogleTest sets environments up in the order of registration and tears them down in reverse, so
// the X server is there before the accessibility bus starts and until after it has ended.
const auto* const xvfb = ::testing::AddGlobalTestEnvironment(new test::XvfbEnvironment("1280x800x24"));

// One session bus and accessibility bus for the whole binary: libatspi connects once per
// process and cannot follow a bus that goes away.
class AccessibilityBus : public ::testing::Environment {
public:
    void SetUp() override
    {
        bus = std::make_unique<test::PrivateBus>(folder.path());
        ASSERT_FALSE(bus->address().empty());
        // Must come before the launcher and the test windows start: none of them is given the bus
        // address in its own options.
        bus->exportAddress();
        launcher = std::make_unique<test::ChildProcess>(
            "/usr/libexec/at-spi-bus-launcher", std::vector<std::string>{"--launch-immediately", "--a11y=1"},
            test::ChildProcess::Options{.errors = test::ChildProcess::Errors::discard, .noInput = true});
    }
    // Ends the launcher before the bus it talks to. The launcher is null when SetUp stopped at its
    // assertion, hence the checks.
    void TearDown() override
    {
        if (launcher) {
            launcher->stop(SIGTERM);
        }
        launcher.reset();
        if (bus) {
            bus->stop();
        }
        bus.reset();
    }

private:
    // Declared first, so the folder is destroyed after the bus that was started in it.
    test::TempFolder folder{"tarn-focus"};
    std::unique_ptr<test::PrivateBus> bus;
    std::unique_ptr<test::ChildProcess> launcher;
};

const auto* const accessibilityBus = ::testing::AddGlobalTestEnvironment(new AccessibilityBus);

class FocusDetector : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a new window, so no focus is left over from the one before. The variable
        // makes Qt expose its widgets even if it sees no assistive technology running.
        window = std::make_unique<test::ChildProcess>(
            TEXT_FIELD_WINDOW_PATH, std::vector<std::string>{},
            test::ChildProcess::Options{.errors = test::ChildProcess::Errors::discard,
                                        .noInput = true,
                                        .environment = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"}});
        // A tap sent before the window is up would land on nothing.
        ASSERT_TRUE(window->waitForPrefix("ready"));
    }

    // Takes screen pixels and passes on fractions of the display: (200, 40) becomes (0.15625,
    // 0.05). The divisors must match the 1280x800 screen the X server is started with.
    void tap(double x, double y)
    {
        injector.touch("began", x / 1280, y / 800);
        injector.touch("ended", x / 1280, y / 800);
    }

    std::unique_ptr<test::ChildProcess> window;
    std::shared_ptr<InputEvents> events = *makeXTestInputEvents({}, makeSerialQueue("input.x11"), SystemClock::shared());
    InputInjector injector{events, test::mainDisplayID()};
    std::shared_ptr<FocusedInput> detector = makeAtspiFocusedInput();
};

TEST_F(FocusDetector, ATapOnATextFieldFindsItAndATapOnAButtonDoesNot)
{
    const GlobalPoint field{200, 40};
    tap(field.x, field.y);
    // The tap passes through the X server, Qt and the accessibility bus, so the first answer is
    // given time. The direct checks after it rely on the focus having arrived.
    EXPECT_TRUE(test::answersWithin(*detector, field, true));
    EXPECT_FALSE(detector->isEditableFocused({200, 90})); // focused, but not under the point
    EXPECT_FALSE(detector->isEditableFocused({380, 40})); // the right edge is outside

    const GlobalPoint button{200, 160};
    tap(button.x, button.y);
    // Proves that the tap reached the button, so the "no" that follows is not merely the answer
    // from before the tap.
    ASSERT_TRUE(window->waitForPrefix("pressed"));
    EXPECT_TRUE(test::answersWithin(*detector, button, false));
    EXPECT_FALSE(detector->isEditableFocused(field)); // the field lost the focus
}

TEST_F(FocusDetector, APasswordFieldCountsAsAField)
{
    const GlobalPoint password{200, 100};
    tap(password.x, password.y);
    EXPECT_TRUE(test::answersWithin(*detector, password, true));
}

// A clock whose every reading is `step` later than the last: a probe on it runs out of time after
// a known number of readings, whatever the machine's speed.
class SteppingClock final : public Clock {
public:
    explicit SteppingClock(std::chrono::milliseconds step) : step(step) {}
    // Goes through uptime(), so asking for the wall time uses up a reading too.
    WallTime now() const override { return WallTime(uptime()); }
    // The first reading is 0 and each later one adds a step: at 100 ms they run 0, 100, 200, 300.
    // The counter is mutable because the clock's interface is const.
    std::chrono::nanoseconds uptime() const override { return std::chrono::nanoseconds(readings++ * step); }

private:
    std::chrono::milliseconds step;
    mutable std::atomic<long long> readings{0};
};

TEST_F(FocusDetector, AProbeEndsWhenItsTimeIsSpentAndLogsNothing)
{
    const GlobalPoint field{200, 40};
    tap(field.x, field.y);
    // The focus is established with the ordinary detector first, so a "not found" below comes from
    // the spent time and not from a tap still under way.
    ASSERT_TRUE(test::answersWithin(*detector, field, true));
    test::LogCapture log;
    struct Case {
        std::chrono::milliseconds step;
        bool found;
    };
    // 1 ms a reading leaves plenty of the probe; 100 ms a reading ends it after three queries,
    // before the focused field is reached.
    for (const Case c : {Case{1ms, true}, Case{100ms, false}}) {
        // A fresh clock for each case, declared before the detector so that it is destroyed after
        // it.
        SteppingClock clock(c.step);
        auto bounded = makeAtspiFocusedInput(clock);
        // The clock runs on between probes, which checks that the answer stays the same as
        // readings add up.
        for (int probe = 0; probe < 5; ++probe) {
            EXPECT_EQ(bounded->isEditableFocused(field), c.found) << c.step.count() << " ms a reading";
        }
    }
    EXPECT_TRUE(log.lines().empty()) << log.transcript();
}

TEST(FocusRules, TypedTextGoesToEditableTextRolesWhetherOrNotTheyReportEnabled)
{
    struct Case {
        AtspiRole role;
        std::vector<AtspiStateType> states;
        bool accepts;
    };
    // Both conditions are needed: the entry without the editable state is refused although it is
    // focused, and the last three rows are refused for their role although they are editable.
    const Case cases[] = {
        {ATSPI_ROLE_ENTRY, {ATSPI_STATE_ENABLED, ATSPI_STATE_EDITABLE, ATSPI_STATE_FOCUSED}, true},
        {ATSPI_ROLE_ENTRY, {ATSPI_STATE_EDITABLE, ATSPI_STATE_FOCUSED}, true},
        {ATSPI_ROLE_TEXT, {ATSPI_STATE_EDITABLE}, true},
        {ATSPI_ROLE_PASSWORD_TEXT, {ATSPI_STATE_EDITABLE}, true},
        {ATSPI_ROLE_COMBO_BOX, {ATSPI_STATE_EDITABLE}, true},
        {ATSPI_ROLE_ENTRY, {ATSPI_STATE_ENABLED, ATSPI_STATE_FOCUSED}, false},
        {ATSPI_ROLE_PUSH_BUTTON, {ATSPI_STATE_ENABLED, ATSPI_STATE_EDITABLE}, false},
        {ATSPI_ROLE_TABLE_CELL, {ATSPI_STATE_EDITABLE}, false},
        {ATSPI_ROLE_DOCUMENT_WEB, {ATSPI_STATE_EDITABLE}, false},
    };
    for (const auto& c : cases) {
        GArray* states = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
        for (AtspiStateType state : c.states) {
            // The macro takes the address of its argument, so it needs a variable and not a
            // temporary.
            g_array_append_val(states, state);
        }
        AtspiStateSet* set = atspi_state_set_new(states);
        // The state set has copied the states into its own bits, so the array can go before the
        // set is used.
        g_array_free(states, TRUE);
        EXPECT_EQ(acceptsText(c.role, set), c.accepts) << c.role << " with " << c.states.size() << " states";
        g_object_unref(set);
    }
    // An element whose states could not be had is refused, even with a role that takes text.
    EXPECT_FALSE(acceptsText(ATSPI_ROLE_ENTRY, nullptr));
}

TEST(FocusRules, ATapLandsInsideTheScreenExtentsOrAnywhereWhenTheyAreOnlyTheWindows)
{
    // Covers x from 100 up to but not including 300, and y from 20 up to but not including 50.
    const DesktopRect field{100, 20, 200, 30};
    struct Case {
        GlobalPoint point;
        std::optional<DesktopRect> window;
        bool lands;
    };
    // With window extents equal to the field's, the position says nothing about the screen, so
    // even (2000, 500) lands. When they differ, as with x 10 against 100, the field's extents are
    // believed and the point must lie inside them.
    const Case cases[] = {
        {{100, 20}, std::nullopt, true},   // the left and top edges are inside
        {{299.5, 49.5}, std::nullopt, true},
        {{300, 30}, std::nullopt, false},  // the right edge is outside
        {{150, 50}, std::nullopt, false},  // and so is the bottom one
        {{2000, 500}, std::nullopt, false},
        {{2000, 500}, DesktopRect{100, 20, 200, 30}, true},  // screen extents that are the window's
        {{2000, 500}, DesktopRect{10, 20, 200, 30}, false},  // real ones, away from the tap
        {{150, 30}, DesktopRect{10, 20, 200, 30}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tapLandsOn(c.point, field, c.window), c.lands)
            << c.point.x << "," << c.point.y << (c.window ? " with window extents" : "");
    }
}

TEST(FocusDetectorWithoutBus, AnswersNoAndSaysSoOnce)
{
    test::LogCapture log;
    // Takes the bus address out of the environment for this test only, before the detector is
    // made.
    test::ScopedEnvironment noBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    auto detector = makeAtspiFocusedInput();
    EXPECT_FALSE(detector->isEditableFocused({10, 10}));
    // Asked twice so that the count below shows the second failure adds no further log line.
    EXPECT_FALSE(detector->isEditableFocused({10, 10}));
    EXPECT_EQ(log.startingWith("accessibility unavailable").size(), 1u);
}

} // namespace
} // namespace tarn
