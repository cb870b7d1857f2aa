#pragma once

#include <cstdint>

namespace tarn::x11 {

// The timings of one video mode, as RandR takes them.
struct Modeline {
    double pixelClockHz = 0;
    int hDisplay = 0;
    int hSyncStart = 0;
    int hSyncEnd = 0;
    int hTotal = 0;
    int vDisplay = 0;
    int vSyncStart = 0;
    int vSyncEnd = 0;
    int vTotal = 0;
    // Reduced blanking: horizontal sync positive, vertical sync negative.
    bool hSyncPositive = true;
    bool vSyncPositive = false;

    bool operator==(const Modeline&) const = default;
};

// A CVT reduced-blanking mode of exactly width × height pixels. Unlike the standard's own
// rounding of the width to a multiple of 8, the width is kept: the display must have the
// receiver's pixel count, and drivers take any width for a mode that no panel has to show.
Modeline cvtReducedBlanking(int width, int height, double refreshRate);

} // namespace tarn::x11
