/*
 * Opens and closes pattern windows per display and computes what the pattern shows and how often.
 * show() and hide() only post work, so the window map is touched on the queue alone. The search
 * for a screen is a coroutine that holds the pattern weakly while it sleeps, so a pending search
 * does not keep the pattern alive.
 */
#include "app/test_pattern.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "diagnostics/log.h"
#include "runtime/awaitables.h"

namespace tarn {

TestPattern::TestPattern(std::shared_ptr<Queue> queue, std::shared_ptr<PatternDesktop> desktop)
    : queue(std::move(queue)), desktop(std::move(desktop))
{
}

void TestPattern::show(std::uint32_t displayID)
{
    queue->async([weak = weak_from_this(), displayID] {
        if (auto self = weak.lock()) {
            self->windows.erase(displayID);
            spawn(*self->queue, search(weak, self->queue, displayID));
        }
    });
}

void TestPattern::hide(std::uint32_t displayID)
{
    queue->async([weak = weak_from_this(), displayID] {
        if (auto self = weak.lock()) {
            self->windows.erase(displayID);
        }
    });
}

// Static, with its own share of the queue, so the sleeps still have a queue after the pattern has
// gone.
Task<void> TestPattern::search(std::weak_ptr<TestPattern> weak, std::shared_ptr<Queue> queue, std::uint32_t displayID)
{
    // The first look is immediate and the tenth comes after nine waits, 2.7 seconds; the failure
    // is logged after one more wait, at about 3 seconds.
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        if (attempt > 0) {
            co_await sleepFor(*queue, attemptInterval);
        }
        auto self = weak.lock();
        if (!self) {
            co_return;
        }
        if (auto area = self->desktop->screenOf(displayID)) {
            // If two searches for one display overlap, the later window replaces the earlier,
            // which closes it.
            self->windows[displayID] = self->desktop->open(*area);
            Log::write("test pattern window shown on display " + std::to_string(displayID));
            co_return;
        }
    }
    co_await sleepFor(*queue, attemptInterval);
    Log::write("test pattern: screen for display " + std::to_string(displayID) + " never appeared");
}

PatternFrame patternFrame(double width, double height, double seconds)
{
    constexpr double side = 140;
    PatternFrame frame;
    // On 1920 × 1080 at 0 seconds the square is at 890,940, its lowest position; at 1234.5 seconds
    // the counter reads 234500.
    frame.squareX = (0.5 + 0.5 * std::sin(1.7 * seconds)) * (width - side);
    frame.squareY = 100 + (0.5 + 0.5 * std::cos(2.3 * seconds)) * (height - 240);
    frame.counter = static_cast<long long>(seconds * 1000) % 1'000'000;
    return frame;
}

std::chrono::milliseconds patternRedrawInterval(double hertz)
{
    constexpr double unknown = 60;
    constexpr double fastest = 240;
    // NaN, infinity and rates below 1 count as 60, giving 17 ms; 144 gives 7 ms, and 500 is capped
    // to 240, giving 4 ms, so the wait is never zero.
    const double rate = std::isfinite(hertz) && hertz >= 1 ? std::min(hertz, fastest) : unknown;
    return std::chrono::milliseconds(std::lround(1000.0 / rate));
}

} // namespace tarn
