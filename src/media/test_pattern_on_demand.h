#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/preferences_store.h"
#include "platform/test_pattern_windows.h"

namespace tarn {

// The program's test pattern windows, made the first time a display shows the pattern: a program
// starts the toolkit that draws them only when the user asks for the pattern. Until then a hide
// does nothing. Any thread, like the windows it stands for.
class TestPatternOnDemand final : public TestPatternWindows {
public:
    using Make = std::function<std::shared_ptr<TestPatternWindows>()>;

    // `made`: windows the program already has (then `make` is never called); `make` may give null
    // (no display to draw on): it is asked again at the next show.
    TestPatternOnDemand(std::shared_ptr<TestPatternWindows> made, Make make);

    void show(std::uint32_t displayID) override;
    void hide(std::uint32_t displayID) override;

private:
    std::shared_ptr<TestPatternWindows> windows(bool makeIfMissing);

    std::mutex lock; // held while the windows are made, so that they are made once
    std::shared_ptr<TestPatternWindows> made;
    const Make make;
};

// The pattern's switch as each extended display reads it when it is built: always on with
// `always` (the program was told so), else the preference "testPattern" as it is stored then.
std::function<bool()> testPatternSwitch(std::shared_ptr<const PreferencesStore> preferences, bool always);

} // namespace tarn
