// The test pattern's switch as each extended display reads it, and the pattern windows made only
// when a display first shows the pattern.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/in_memory_preferences.h"
#include "media/test_pattern_on_demand.h"
#include "unit/media/capture_pipeline_fixture.h"

namespace tarn::testing {
namespace {

TEST(TestPatternSwitch, ReadsThePreferenceAsItIsStoredEachTime)
{
    auto preferences = std::make_shared<InMemoryPreferences>();
    const auto fromPreference = testPatternSwitch(preferences, false);
    const auto always = testPatternSwitch(preferences, true);
    EXPECT_FALSE(fromPreference());
    for (const bool stored : {true, false, true}) {
        preferences->setBoolean("testPattern", stored);
        EXPECT_EQ(fromPreference(), stored);
        EXPECT_TRUE(always());
    }
    EXPECT_FALSE(testPatternSwitch(nullptr, false)());
}

TEST(TestPatternOnDemand, MakesTheWindowsAtTheFirstShowOnly)
{
    int makes = 0;
    std::shared_ptr<FakeTestPattern> windows;
    bool displayAvailable = false;
    TestPatternOnDemand pattern(nullptr, [&]() -> std::shared_ptr<TestPatternWindows> {
        ++makes;
        if (!displayAvailable) {
            return nullptr;
        }
        windows = std::make_shared<FakeTestPattern>();
        return windows;
    });
    pattern.hide(1); // nothing shown yet: nothing to make
    EXPECT_EQ(makes, 0);
    pattern.show(1); // no display to draw on: asked again next time
    EXPECT_EQ(makes, 1);
    displayAvailable = true;
    pattern.show(2);
    pattern.show(3);
    pattern.hide(2);
    EXPECT_EQ(makes, 2);
    ASSERT_TRUE(windows);
    EXPECT_EQ(windows->calls, (std::vector<std::string>{"show 2", "show 3", "hide 2"}));
}

TEST(TestPatternOnDemand, WindowsTheProgramHasAreUsedAsTheyAre)
{
    auto windows = std::make_shared<FakeTestPattern>();
    int makes = 0;
    TestPatternOnDemand pattern(windows, [&]() -> std::shared_ptr<TestPatternWindows> {
        ++makes;
        return nullptr;
    });
    pattern.hide(4);
    pattern.show(4);
    EXPECT_EQ(makes, 0);
    EXPECT_EQ(windows->calls, (std::vector<std::string>{"hide 4", "show 4"}));
}

} // namespace
} // namespace tarn::testing
