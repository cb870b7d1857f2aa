// Starting at login: the first-launch step, the toggle, and what the window is told.
#include "controller/login_launch_controller.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_login_items.h"
#include "fakes/fake_preferences_store.h"
#include "runtime/virtual_time.h"
#include "unit/session/log_capture.h"

namespace tarn::testing {
namespace {

using Status = LoginItemStatus;
using Texts = std::vector<std::string>;

// Shared ground for the tests below: they set up the fake login items and preferences first, then
// call make(), because the controller reads the status in its constructor. Afterwards they compare
// the calls the fake recorded, the log, the stored marker and the count of change reports.
class LoginLaunchTest : public ::testing::Test {
protected:
    // Declared before `log`, which is built from it; members are initialized in declaration order.
    VirtualTime time;
    LogCapture log{time};
    std::shared_ptr<test::FakeLoginItems> items = std::make_shared<test::FakeLoginItems>();
    std::shared_ptr<test::FakePreferencesStore> preferences = std::make_shared<test::FakePreferencesStore>();
    std::unique_ptr<LoginLaunchController> controller;
    // How often onChange ran. The hook is attached after construction, so the first reading of the
    // status is not counted.
    int changes = 0;

    void make()
    {
        controller = std::make_unique<LoginLaunchController>(items, preferences);
        controller->onChange = [this] { ++changes; };
    }

    // Three states: nothing when the key was never written, otherwise the stored value. The launch
    // step treats nothing and false alike.
    std::optional<bool> marker() const { return preferences->boolean(LoginLaunchController::configuredKey); }
    Texts linesStartingWith(const std::string& prefix) const
    {
        Texts found;
        for (const auto& line : log.lines()) {
            // rfind with position 0 tests the start of the line only, so a prefix found further in
            // does not count.
            if (line.rfind(prefix, 0) == 0) {
                found.push_back(line);
            }
        }
        return found;
    }
};

// A registration awaiting approval already counts as enabled, with needsApproval() telling the two
// apart. Construction writes no preference either, so the marker is left to prepareAtLaunch() and
// setEnabled().
TEST_F(LoginLaunchTest, ReadsTheStatusAtConstructionWithoutLoggingIt)
{
    items->current = Status::requiresApproval;
    make();
    EXPECT_EQ(controller->status(), Status::requiresApproval);
    EXPECT_TRUE(controller->isEnabled());
    EXPECT_TRUE(controller->needsApproval());
    EXPECT_FALSE(controller->failed());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(preferences->writes.empty());
}

// One launch: what is stored and registered beforehand, and what must be true after
// prepareAtLaunch(). The rows fill the fields by position, so a new field has to be added to each
// row in the same place.
struct LaunchCase {
    const char* name;
    std::optional<bool> marker; // nothing: the very first launch
    Status status;
    std::optional<std::string> failure;
    Texts calls;         // register/unregister calls made
    Status statusAfter;
    bool failedAfter;
    Texts logged;        // every line the launch step logs, in order
};

class LaunchStepTest : public LoginLaunchTest, public ::testing::WithParamInterface<LaunchCase> {};

// The marker separates a user who turned the entry off from a program that never registered. With
// the marker set, notRegistered is left alone, but notFound means the entry was lost and it is
// registered again.
TEST_P(LaunchStepTest, RegistersOnlyAtTheFirstLaunchOrWhenTheRegistrationIsLost)
{
    const LaunchCase& c = GetParam();
    if (c.marker) {
        preferences->setBoolean(LoginLaunchController::configuredKey, *c.marker);
        preferences->writes.clear();
    }
    items->current = c.status;
    items->failure = c.failure;
    make();
    controller->prepareAtLaunch();
    EXPECT_EQ(items->changes(), c.calls);
    EXPECT_EQ(controller->status(), c.statusAfter);
    EXPECT_EQ(controller->failed(), c.failedAfter);
    // This holds for the failing row too. A later launch that finds the marker set and the status
    // notRegistered then makes no new attempt, as LaterLaunchUserTurnedItOff shows.
    EXPECT_EQ(marker(), true) << "the marker ends up set, and is never cleared";
    EXPECT_EQ(log.lines(), c.logged);
}

// The number in a log line is the status: 0 notRegistered, 1 enabled, 2 requiresApproval, 3
// notFound. It is logged before the decision and again after an attempt, so FirstLaunchNotFound
// gives 3 and then 1, while a launch without an attempt gives one line.
INSTANTIATE_TEST_SUITE_P(
    LoginLaunch, LaunchStepTest,
    ::testing::Values(
        LaunchCase{"FirstLaunchNotRegistered", std::nullopt, Status::notRegistered, std::nullopt, {"register"},
                   Status::enabled, false, {"login launch status: 0", "login launch status: 1"}},
        LaunchCase{"FirstLaunchEnabled", std::nullopt, Status::enabled, std::nullopt, {}, Status::enabled, false,
                   {"login launch status: 1"}},
        LaunchCase{"FirstLaunchAwaitingApproval", std::nullopt, Status::requiresApproval, std::nullopt, {},
                   Status::requiresApproval, false, {"login launch status: 2"}},
        LaunchCase{"FirstLaunchNotFound", std::nullopt, Status::notFound, std::nullopt, {"register"}, Status::enabled,
                   false, {"login launch status: 3", "login launch status: 1"}},
        LaunchCase{"MarkerFalseCountsAsFirstLaunch", false, Status::notRegistered, std::nullopt, {"register"},
                   Status::enabled, false, {"login launch status: 0", "login launch status: 1"}},
        LaunchCase{"LaterLaunchUserTurnedItOff", true, Status::notRegistered, std::nullopt, {}, Status::notRegistered,
                   false, {"login launch status: 0"}},
        LaunchCase{"LaterLaunchEnabled", true, Status::enabled, std::nullopt, {}, Status::enabled, false,
                   {"login launch status: 1"}},
        LaunchCase{"LaterLaunchRegistrationLost", true, Status::notFound, std::nullopt, {"register"}, Status::enabled,
                   false, {"login launch status: 3", "login launch status: 1"}},
        LaunchCase{"FirstLaunchRegisterFails", std::nullopt, Status::notRegistered,
                   "The autostart folder cannot be written.", {"register"}, Status::notRegistered, true,
                   {"login launch status: 0", "login launch update failed: The autostart folder cannot be written.",
                    "login launch status: 0"}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// One use of the toggle. `afterRegister` is the status the fake takes on when registering
// succeeds; with a `failure` set it has no effect, as in OnFails, where the status stays notFound.
struct ToggleCase {
    const char* name;
    Status status;
    bool on;
    std::optional<std::string> failure;
    Status afterRegister;
    Texts calls;
    Status statusAfter;
    bool failedAfter;
    Texts logged;
};

class ToggleTest : public LoginLaunchTest, public ::testing::WithParamInterface<ToggleCase> {};

// setEnabled() logs the status once, after any attempt, unlike the launch step, which also logs it
// beforehand. A failure line comes before that status line.
TEST_P(ToggleTest, ChangesTheRegistrationOnlyWhenItDiffers)
{
    const ToggleCase& c = GetParam();
    items->current = c.status;
    items->failure = c.failure;
    items->afterRegister = c.afterRegister;
    make();
    controller->setEnabled(c.on);
    EXPECT_EQ(items->changes(), c.calls);
    EXPECT_EQ(controller->status(), c.statusAfter);
    EXPECT_EQ(controller->failed(), c.failedAfter);
    EXPECT_EQ(marker(), true) << "a choice of the user's counts as configured";
    EXPECT_EQ(log.lines(), c.logged);
    // A failed attempt is a visible change even though the status stays the same:
    // OffWhileNotFoundFails goes from notFound to notFound and still reports once. OnWhileEnabled
    // changes nothing and reports nothing.
    const bool visibleChange = c.statusAfter != c.status || c.failedAfter;
    EXPECT_EQ(changes, visibleChange ? 1 : 0) << "the window hears of a change once, and only of a change";
}

// Used both as the failure given to the fake and in the expected log line, so the two cannot drift
// apart.
const std::string readOnly = "The autostart folder cannot be written.";

// Turning on is skipped when the status is enabled or requiresApproval, turning off when it is
// notRegistered. notFound matches neither side, so both directions make a call from there.
INSTANTIATE_TEST_SUITE_P(
    LoginLaunch, ToggleTest,
    ::testing::Values(
        ToggleCase{"OnWhileApprovalPending", Status::requiresApproval, true, std::nullopt, Status::enabled, {},
                   Status::requiresApproval, false, {"login launch status: 2"}},
        ToggleCase{"OnWhileEnabled", Status::enabled, true, std::nullopt, Status::enabled, {}, Status::enabled, false,
                   {"login launch status: 1"}},
        ToggleCase{"OnRegisters", Status::notRegistered, true, std::nullopt, Status::enabled, {"register"},
                   Status::enabled, false, {"login launch status: 1"}},
        ToggleCase{"OnLeavesApprovalToTheUser", Status::notRegistered, true, std::nullopt, Status::requiresApproval,
                   {"register"}, Status::requiresApproval, false, {"login launch status: 2"}},
        ToggleCase{"OnFails", Status::notFound, true, readOnly, Status::enabled, {"register"}, Status::notFound, true,
                   {"login launch update failed: " + readOnly, "login launch status: 3"}},
        ToggleCase{"OffUnregisters", Status::enabled, false, std::nullopt, Status::enabled, {"unregister"},
                   Status::notRegistered, false, {"login launch status: 0"}},
        ToggleCase{"OffWhileNotRegistered", Status::notRegistered, false, std::nullopt, Status::enabled, {},
                   Status::notRegistered, false, {"login launch status: 0"}},
        ToggleCase{"OffWhileNotFoundFails", Status::notFound, false, readOnly, Status::enabled, {"unregister"},
                   Status::notFound, true, {"login launch update failed: " + readOnly, "login launch status: 3"}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The failed flag belongs to the last attempt, not to the status: refreshStatus() leaves it, and
// the next setEnabled() that succeeds clears it.
TEST_F(LoginLaunchTest, AFailureShowsUntilTheNextChangeSucceeds)
{
    items->current = Status::enabled;
    items->failure = readOnly;
    make();
    controller->setEnabled(false);
    ASSERT_TRUE(controller->failed());
    EXPECT_TRUE(controller->isEnabled()) << "the toggle shows the real state again";

    controller->refreshStatus();
    EXPECT_TRUE(controller->failed()) << "reading the status again is no new attempt";

    items->failure.reset();
    controller->setEnabled(false);
    EXPECT_FALSE(controller->failed());
    EXPECT_FALSE(controller->isEnabled());
    // One report for the failed attempt, none for the refresh, and one for the success, although
    // that last step changes both the status and the failed flag.
    EXPECT_EQ(changes, 2);
}

// Depends on setEnabled() setting the marker. Without it the launch step would see no marker and
// notRegistered, as in FirstLaunchNotRegistered, and register again what the user just turned off.
TEST_F(LoginLaunchTest, TurningItOffBeforeTheLaunchStepKeepsItOff)
{
    items->current = Status::enabled;
    make();
    controller->setEnabled(false);
    controller->prepareAtLaunch();
    EXPECT_EQ(items->changes(), Texts{"unregister"});
    EXPECT_FALSE(controller->isEnabled());
}

TEST_F(LoginLaunchTest, RefreshFollowsAChangeMadeInTheDesktopSettings)
{
    make();
    // Changed behind the controller's back: it goes on reporting the status it last read until
    // refreshStatus() asks again.
    items->current = Status::enabled;
    controller->refreshStatus();
    EXPECT_TRUE(controller->isEnabled());
    EXPECT_EQ(changes, 1);
    controller->refreshStatus();
    EXPECT_EQ(changes, 1) << "an unchanged status is no change";
    // Each refresh logs the status, changed or not; only the onChange report depends on a
    // difference. Two refreshes therefore give two equal lines but one change.
    EXPECT_EQ(linesStartingWith("login launch status: "), (Texts{"login launch status: 1", "login launch status: 1"}));
}

// The result says whether the desktop had settings to open. The request is passed on in both
// cases, which is why the fake records two calls although the second returns false.
TEST_F(LoginLaunchTest, OpensTheDesktopsSettingsWhereItHasThem)
{
    make();
    EXPECT_TRUE(controller->openLoginItemsSettings());
    items->hasSettings = false;
    EXPECT_FALSE(controller->openLoginItemsSettings());
    EXPECT_EQ(items->changes(), (Texts{"openSettings", "openSettings"}));
}

} // namespace
} // namespace tarn::testing
