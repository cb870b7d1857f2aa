// The permissions panel's monitor: the three-second polling on virtual time, the requests and
// the settings panels.
#include "controller/permission_monitor.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_permission_checks.h"
#include "runtime/virtual_time.h"
#include "unit/session/log_capture.h"

namespace tarn::testing {
namespace {

using namespace std::chrono_literals;

constexpr PermissionState nothing{};
constexpr PermissionState everything{.screenCapture = true, .input = true, .focusDetection = true};

class PermissionMonitorTest : public ::testing::Test {
protected:
    // Declared first because the log capture and both queues are built from it; members are
    // destroyed in reverse order, so they also go before it.
    VirtualTime time;
    LogCapture log{time};
    std::shared_ptr<Queue> mainQueue = time.makeQueue("main");
    std::shared_ptr<Queue> checkQueue = time.makeQueue("permissions");
    std::shared_ptr<test::FakePermissionChecks> checks = std::make_shared<test::FakePermissionChecks>();
    std::shared_ptr<test::FakeDesktopSettings> settings = std::make_shared<test::FakeDesktopSettings>();
    std::shared_ptr<PermissionMonitor> monitor;
    int changes = 0;
    // Sticks once true, so a single callback on the wrong queue is still visible after later
    // correct ones.
    bool changedOffMainQueue = false;

    // The monitor gets the checks and settings held at this moment, so a test that replaces either
    // has to call this again. Setting onChange after construction is early enough, because the
    // first answer arrives only when virtual time runs. The change counter is not reset here.
    void make()
    {
        monitor = PermissionMonitor::make(mainQueue, checkQueue, checks, settings);
        monitor->onChange = [this] {
            ++changes;
            changedOffMainQueue = changedOffMainQueue || !mainQueue->isCurrent();
        };
    }
};

TEST_F(PermissionMonitorTest, StartsWithNothingAllowedThenShowsTheFirstCheck)
{
    checks->set(everything);
    make();
    // The first check is merely queued at this point. Until its answer is in, answered() tells
    // "not known yet" apart from a real refusal, which both permission getters show as false.
    EXPECT_FALSE(monitor->answered());
    EXPECT_FALSE(monitor->screenRecording());
    EXPECT_FALSE(monitor->accessibility());
    time.runUntilIdle();
    EXPECT_TRUE(monitor->answered());
    EXPECT_TRUE(monitor->screenRecording());
    EXPECT_TRUE(monitor->accessibility());
    EXPECT_EQ(monitor->state(), everything);
    EXPECT_EQ(checks->checkCount(), 1);
    // Both permissions turn on in the same answer, which counts as one change.
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(changedOffMainQueue);
}

TEST_F(PermissionMonitorTest, AGrantShowsWithinThreeSeconds)
{
    checks->set(nothing);
    make();
    time.runUntilIdle();
    // The first check ran at 0 s and the next tick is due at 3 s. The grant comes at 1 s, the
    // clock then stands at 2.9 s with nothing new shown, and the last 100 ms reach the tick.
    time.advance(1s);
    checks->set({.screenCapture = false, .input = true, .focusDetection = true});
    time.advance(1900ms);
    EXPECT_FALSE(monitor->accessibility()) << "nothing is checked between two ticks";
    time.advance(100ms);
    EXPECT_TRUE(monitor->accessibility());
    EXPECT_FALSE(monitor->screenRecording());
    EXPECT_EQ(changes, 2) << "the first answer, then the grant";
}

TEST_F(PermissionMonitorTest, ChecksEveryThreeSecondsOffTheMainQueueAndTellsOnlyOfChanges)
{
    // Answers "nothing allowed" each time and notes whether the call came in on the main queue,
    // where a slow check would block the interface.
    class RecordingChecks final : public PermissionChecks {
    public:
        explicit RecordingChecks(std::shared_ptr<Queue> mainQueue) : mainQueue(std::move(mainQueue)) {}
        PermissionState check() override
        {
            onMainQueue.push_back(mainQueue->isCurrent());
            return {};
        }
        void requestAccessibility() override {}
        std::shared_ptr<Queue> mainQueue;
        std::vector<bool> onMainQueue;
    };
    auto recording = std::make_shared<RecordingChecks>(mainQueue);
    monitor = PermissionMonitor::make(mainQueue, checkQueue, recording);
    monitor->onChange = [this] { ++changes; };
    // Ticks fall at 3, 6, up to 30 s, the last one included: ten, plus the check at creation,
    // gives eleven entries, all false for "not on the main queue".
    time.advance(30s);
    EXPECT_EQ(recording->onMainQueue, std::vector<bool>(11, false)) << "one at once, then one per tick";
    EXPECT_EQ(changes, 1) << "the first answer, then the same answer as shown is no change";
}

// A check queue whose work waits until the test lets it run: a check that takes its time.
class HeldQueue final : public Queue {
public:
    const std::string& label() const override { return name; }
    void async(std::function<void()> work) override { held.push_back(std::move(work)); }
    // A delayed task here would mean that the polling timer had moved to the check queue, where a
    // slow check could hold it up.
    Timer asyncAfter(std::chrono::nanoseconds, std::function<void()>) override
    {
        ADD_FAILURE() << "nothing waits on the check queue";
        return {};
    }
    bool isCurrent() const override { return false; }

    // Takes the list out before running it, so work that a job queues in turn lands in an empty
    // list and waits for the next release instead of disturbing the loop. The clear() is needed
    // because a moved-from vector has no guaranteed content.
    void release()
    {
        auto work = std::move(held);
        held.clear();
        for (auto& each : work) {
            each();
        }
    }

    std::vector<std::function<void()>> held;
    std::string name = "permissions";
};

TEST_F(PermissionMonitorTest, ASlowCheckNeitherHoldsTheMainQueueNorPilesUpChecks)
{
    auto held = std::make_shared<HeldQueue>();
    checks->set(everything);
    monitor = PermissionMonitor::make(mainQueue, held, checks);
    // Ticks at 3, 6 and 9 s all find the first check unanswered and queue nothing, so the list
    // still holds just that one.
    time.advance(10s);
    EXPECT_EQ(held->held.size(), 1u) << "the ticks while the first check is on its way add none";
    // Skips the "already on its way" rule of the ticks: someone who asks now wants an answer newer
    // than the one pending.
    monitor->refresh();
    EXPECT_EQ(held->held.size(), 2u) << "an explicit refresh always checks";
    held->release();
    // Releasing runs the checks, but their answers go back through the main queue, which delivers
    // them here.
    time.runUntilIdle();
    EXPECT_TRUE(monitor->screenRecording());
    // From 10 s to 13 s one tick falls due, and with no check outstanding it queues one again.
    time.advance(3s);
    EXPECT_EQ(held->held.size(), 1u) << "polling goes on once the answers are in";
}

TEST_F(PermissionMonitorTest, DoesNothingOnceGone)
{
    make();
    time.runUntilIdle();
    const int shown = changes;
    // The check is queued but has not run when the monitor is destroyed. The count stays at 1
    // below, so the queued work has to notice that its monitor is gone before it asks for the
    // permissions.
    monitor->refresh(); // a check on its way when the window goes
    monitor.reset();
    time.advance(30s);
    EXPECT_EQ(checks->checkCount(), 1);
    EXPECT_EQ(changes, shown);
    EXPECT_EQ(time.pendingCount(), 0u) << "the timer went with the monitor";
}

TEST_F(PermissionMonitorTest, AccessibilityNeedsBothInputAndFocusDetection)
{
    struct Case {
        bool input;
        bool focusDetection;
        bool accessibility;
    };
    // One monitor serves all four rounds; refresh() brings in each new answer without waiting for
    // a tick. Screen capture stays granted throughout to show that the two permissions are judged
    // separately.
    make();
    for (const Case c : {Case{false, false, false}, Case{true, false, false}, Case{false, true, false},
                         Case{true, true, true}}) {
        checks->set({.screenCapture = true, .input = c.input, .focusDetection = c.focusDetection});
        monitor->refresh();
        time.runUntilIdle();
        EXPECT_EQ(monitor->accessibility(), c.accessibility) << c.input << c.focusDetection;
        EXPECT_TRUE(monitor->screenRecording());
    }
}

// With input missing, the line is logged even when the request succeeds in granting focus
// detection. With input present, it is logged only if focus detection is still missing afterwards,
// so that half has to be judged from the answer that follows the request.
TEST_F(PermissionMonitorTest, RequestingAccessibilityAsksTheDesktopAndLogsWhenEitherHalfIsMissing)
{
    struct Case {
        bool input;
        bool grantOnRequest;
        int promptLines;
    };
    // Missing pointer events, or a focused-field reader that stays missing after the request.
    for (const Case c : {Case{false, true, 1}, Case{true, true, 0}, Case{true, false, 1}}) {
        // Log and checks start afresh in every round, because the line count and the request count
        // below are totals.
        log.clear();
        checks = std::make_shared<test::FakePermissionChecks>();
        checks->grantOnRequest = c.grantOnRequest;
        checks->set({.screenCapture = true, .input = c.input, .focusDetection = false});
        make();
        time.runUntilIdle();
        // Makes sure that focus detection starts out missing, so that finding it afterwards can
        // only come from the request.
        ASSERT_FALSE(monitor->state().focusDetection);
        monitor->requestAccessibility();
        time.runUntilIdle();
        EXPECT_EQ(checks->requestCount(), 1);
        EXPECT_EQ(monitor->state().focusDetection, c.grantOnRequest) << "the answer after the request shows at once";
        EXPECT_EQ(log.count("Accessibility permission missing — prompt requested"), c.promptLines)
            << c.input << c.grantOnRequest;
    }
}

TEST_F(PermissionMonitorTest, RequestingScreenRecordingWhenAllowedChangesNothing)
{
    checks->set(everything);
    make();
    time.runUntilIdle();
    // The request leads to a second check, hence the count of 2, but its answer equals the one
    // shown and onChange stays quiet.
    monitor->requestScreenRecording();
    time.runUntilIdle();
    EXPECT_TRUE(monitor->screenRecording());
    EXPECT_EQ(checks->checkCount(), 2);
    EXPECT_EQ(changes, 1);
}

TEST_F(PermissionMonitorTest, OpensTheSettingsPanelOfEachSection)
{
    struct Case {
        std::string section;
        bool opened;
        std::vector<SettingsPanel> panels;
    };
    for (const Case& c : {Case{"Privacy_ScreenCapture", true, {SettingsPanel::screenCapture}},
                          Case{"Privacy_Accessibility", true, {SettingsPanel::accessibility}},
                          Case{"Privacy_Camera", false, {}}, Case{"", false, {}}}) {
        // The fake collects the panels it opened, so a fresh one per round keeps the lists apart;
        // make() then hands it to a new monitor. An unknown or empty section has to return false
        // and open nothing.
        settings = std::make_shared<test::FakeDesktopSettings>();
        make();
        EXPECT_EQ(monitor->openSettings(c.section), c.opened) << c.section;
        EXPECT_EQ(settings->opened, c.panels) << c.section;
    }
    // Reuses the fake of the last round, which has opened nothing. The section name is a known one
    // here, so the refusal comes from the desktop's lack of that panel.
    settings->available = {SettingsPanel::displays};
    make();
    EXPECT_FALSE(monitor->openSettings("Privacy_Accessibility")) << "a desktop without the panel";
    monitor = PermissionMonitor::make(mainQueue, checkQueue, checks);
    EXPECT_FALSE(monitor->openSettings("Privacy_Accessibility")) << "no settings at all";
}

} // namespace
} // namespace tarn::testing
