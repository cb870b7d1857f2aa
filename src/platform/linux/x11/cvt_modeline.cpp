/*
 * Computes a reduced-blanking modeline in one pass from size and refresh rate: fixed horizontal
 * blanking, vertical blanking long enough in time, then a pixel clock rounded down to the clock
 * step.
 */
#include "platform/linux/x11/cvt_modeline.h"

#include <algorithm>
#include <cmath>

namespace tarn::x11 {

namespace {

// The constants of the reduced-blanking timing formula.
constexpr int horizontalBlank = 160;
constexpr int horizontalFrontPorch = 48;
constexpr int horizontalSync = 32;
constexpr int verticalFrontPorch = 3;
constexpr int minimumVerticalBackPorch = 6;
constexpr double minimumVerticalBlankMicroseconds = 460.0;
constexpr double clockStepMHz = 0.25;

// The vertical sync width tells a receiver the aspect ratio; anything else gets 10 lines.
int verticalSyncLines(int width, int height)
{
    // The remainder test rejects near misses before the exact comparison: 1366x768 is not 16:9, as
    // 768 % 9 is 3, and ends up with 10 lines.
    const auto is = [&](int w, int h) { return height % h == 0 && height / h * w == width; };
    if (is(4, 3)) {
        return 4;
    }
    if (is(16, 9)) {
        return 5;
    }
    if (is(16, 10)) {
        return 6;
    }
    if (is(5, 4) || is(15, 9)) {
        return 7;
    }
    return 10;
}

} // namespace

Modeline cvtReducedBlanking(int width, int height, double refreshRate)
{
    Modeline mode;
    mode.hDisplay = width;
    mode.hSyncStart = width + horizontalFrontPorch;
    mode.hSyncEnd = mode.hSyncStart + horizontalSync;
    mode.hTotal = width + horizontalBlank;

    const int syncLines = verticalSyncLines(width, height);
    const double framePeriodMicroseconds = 1'000'000.0 / refreshRate;
    // Needs a nonzero height and a frame longer than 460 µs, or the line period is not positive.
    // 1920x1080 at 60 Hz gives 16206.67 / 1080 = 15.006 µs, hence 30 + 1 blank lines.
    const double linePeriod = (framePeriodMicroseconds - minimumVerticalBlankMicroseconds) / height;
    const int blankLines = static_cast<int>(std::floor(minimumVerticalBlankMicroseconds / linePeriod)) + 1;
    const int minimumBlankLines = verticalFrontPorch + syncLines + minimumVerticalBackPorch;
    mode.vDisplay = height;
    mode.vSyncStart = height + verticalFrontPorch;
    mode.vSyncEnd = mode.vSyncStart + syncLines;
    mode.vTotal = height + std::max(blankLines, minimumBlankLines);

    const double clockMHz = refreshRate * mode.vTotal * mode.hTotal / 1'000'000.0;
    // Rounding down leaves the real rate slightly under the requested one: 60 * 1111 * 2080 is
    // 138.65 MHz, which becomes 138.5 MHz.
    mode.pixelClockHz = clockStepMHz * std::floor(clockMHz / clockStepMHz) * 1'000'000.0;
    return mode;
}

} // namespace tarn::x11
