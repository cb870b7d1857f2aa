#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "platform/test_pattern_windows.h"
#include "runtime/queue.h"
#include "runtime/task.h"

namespace tarn {

// A rectangle of the desktop, in pixels.
struct PatternArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const PatternArea&) const = default;
};

// A window showing the pattern. Destroying it closes the window.
class PatternWindow {
public:
    virtual ~PatternWindow() = default;
};

// What the test pattern needs of the desktop's window system. Called on the pattern's queue.
class PatternDesktop {
public:
    virtual ~PatternDesktop() = default;

    // The screen that shows the display, when the window system lists it now.
    virtual std::optional<PatternArea> screenOf(std::uint32_t displayID) = 0;
    // A borderless window over `area`, in front of everything, drawing the pattern on every frame.
    virtual std::unique_ptr<PatternWindow> open(const PatternArea& area) = 0;
};

// One pattern window per display. show() first removes the display's window, then looks for the
// display's screen up to `maxAttempts` times, `attemptInterval` apart (the display may not be
// listed yet), and opens the window there, logging "test pattern window shown on display <id>";
// after the last attempt fails it logs "test pattern: screen for display <id> never appeared".
// hide() does not stop a search that runs: a display that then appears gets its window.
//
// Lives on `queue` (the program's main queue): show and hide post their work there.
class TestPattern final : public TestPatternWindows, public std::enable_shared_from_this<TestPattern> {
public:
    static constexpr int maxAttempts = 10;
    static constexpr std::chrono::milliseconds attemptInterval{300};

    TestPattern(std::shared_ptr<Queue> queue, std::shared_ptr<PatternDesktop> desktop);

    void show(std::uint32_t displayID) override;
    void hide(std::uint32_t displayID) override;

    // The displays with a window now. On the queue.
    std::size_t windowCount() const { return windows.size(); }

private:
    static Task<void> search(std::weak_ptr<TestPattern> weak, std::shared_ptr<Queue> queue, std::uint32_t displayID);

    const std::shared_ptr<Queue> queue;
    const std::shared_ptr<PatternDesktop> desktop;
    std::map<std::uint32_t, std::unique_ptr<PatternWindow>> windows;
};

// Where the picture's moving parts are at `seconds` since 1 January 2001, 00:00 UTC, on a canvas
// of width × height: the 140-pixel square's top-left corner sweeps the whole width and the height
// between 100 from the top and 140 from the bottom; the counter counts milliseconds, wrapping
// every 1000 seconds.
struct PatternFrame {
    double squareX = 0;
    double squareY = 0;
    long long counter = 0;
};
PatternFrame patternFrame(double width, double height, double seconds);

// How long the pattern waits between two pictures: one refresh of a screen that refreshes
// `hertz` times a second (60 when it does not say, at most 240).
std::chrono::milliseconds patternRedrawInterval(double hertz);

// Seconds between 1970 and 2001, the pattern's epoch.
inline constexpr double patternEpochOffsetSeconds = 978'307'200.0;

} // namespace tarn
