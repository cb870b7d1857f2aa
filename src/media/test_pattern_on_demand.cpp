/*
 * Puts off making the pattern windows until a show needs them, and supplies the switch that tells
 * whether the pattern is wanted.
 */
#include "media/test_pattern_on_demand.h"

#include <utility>

namespace tarn {

TestPatternOnDemand::TestPatternOnDemand(std::shared_ptr<TestPatternWindows> made, Make make)
    : made(std::move(made)), make(std::move(make))
{
}

void TestPatternOnDemand::show(std::uint32_t displayID)
{
    if (auto shown = windows(true)) {
        shown->show(displayID);
    }
}

void TestPatternOnDemand::hide(std::uint32_t displayID)
{
    if (auto shown = windows(false)) {
        shown->hide(displayID);
    }
}

std::shared_ptr<TestPatternWindows> TestPatternOnDemand::windows(bool makeIfMissing)
{
    // The lock covers only the lookup and the making; the caller gets its own shared pointer and
    // draws without holding it.
    std::lock_guard guard(lock);
    if (!made && makeIfMissing && make) {
        made = make();
    }
    return made;
}

std::function<bool()> testPatternSwitch(std::shared_ptr<const PreferencesStore> preferences, bool always)
{
    // The preference is read at each call, so a change shows without a new switch; no store or no
    // value means off.
    return [preferences = std::move(preferences), always] {
        return always || (preferences && preferences->boolean("testPattern").value_or(false));
    };
}

} // namespace tarn
