#pragma once

#include <optional>
#include <vector>

namespace tarn::x11 {

// A rectangle of the root window, in pixels.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    int right() const { return x + width; }
    int bottom() const { return y + height; }
    bool intersects(const Rect& other) const
    {
        return x < other.right() && other.x < right() && y < other.bottom() && other.y < bottom();
    }
    bool operator==(const Rect&) const = default;
};

// Where everything goes once a display of width × height is placed.
struct Layout {
    // Each of the rectangles that were there, moved by the same amount when the new display lies
    // left of or above them (the root window has no negative coordinates).
    std::vector<Rect> others;
    Rect placed;
    // The root window's size that holds them all.
    int screenWidth = 0;
    int screenHeight = 0;
};

// Places a display of width × height at `origin`, given relative to the top-left corner of
// `main` (held to the coordinates an X server has); without an origin, right of everything there
// is, top-aligned with `main`. An origin where the display would overlap another without showing
// the same area (a rotated receiver re-centred over its neighbour) is moved out, see moveOutOfOverlaps.
Layout placeDisplay(const std::vector<Rect>& others, const Rect& main, int width, int height,
                    std::optional<std::pair<int, int>> origin);

// True when two displays show the same area of the desktop: a mirror set. A mere overlap is not one.
bool showsSameArea(const Rect& a, const Rect& b);

// `placed` moved, if it overlaps any of `others` without showing the same area, to touch that
// one on the side where its centre lies (the nearer such side; the nearest of all four when its
// centre lies inside), so that a display keeps the side of its neighbour it was on. Further
// neighbours in the way push it on in the same direction.
Rect moveOutOfOverlaps(Rect placed, const std::vector<Rect>& others);

// The smallest rectangle from (0, 0) that holds all of them (0 × 0 for none).
Rect extentOf(const std::vector<Rect>& rects);

} // namespace tarn::x11
