#include "platform/linux/x11/randr_layout.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>

namespace tarn::x11 {

namespace {

// The protocol's coordinates are 16-bit: an origin beyond them cannot be shown.
constexpr int largestCoordinate = std::numeric_limits<std::int16_t>::max();

int heldToCoordinates(int value)
{
    return std::clamp(value, -largestCoordinate, largestCoordinate);
}

enum class Side { right, below, left, above };

// `placed` moved to touch `other` on `side`.
Rect touching(const Rect& placed, const Rect& other, Side side)
{
    switch (side) {
    case Side::right:
        return {other.right(), placed.y, placed.width, placed.height};
    case Side::below:
        return {placed.x, other.bottom(), placed.width, placed.height};
    case Side::left:
        return {other.x - placed.width, placed.y, placed.width, placed.height};
    case Side::above:
        return {placed.x, other.y - placed.height, placed.width, placed.height};
    }
    return placed;
}

// The side of `other` where `placed` belongs: where its centre lies beyond `other` (the nearer
// way when that is two sides), else the nearest way out.
Side sideOf(const Rect& placed, const Rect& other)
{
    // Twice the centre, to stay in integers.
    const int centreX = 2 * placed.x + placed.width;
    const int centreY = 2 * placed.y + placed.height;
    struct Exit {
        Side side;
        bool centreBeyond;
        int distance;
    };
    // In order of preference when two ways are as short.
    const std::array<Exit, 4> exits{{
        {Side::right, centreX > 2 * other.right(), other.right() - placed.x},
        {Side::below, centreY > 2 * other.bottom(), other.bottom() - placed.y},
        {Side::left, centreX < 2 * other.x, placed.right() - other.x},
        {Side::above, centreY < 2 * other.y, placed.bottom() - other.y},
    }};
    const bool anyBeyond = std::any_of(exits.begin(), exits.end(), [](const Exit& exit) { return exit.centreBeyond; });
    const Exit* best = nullptr;
    for (const Exit& exit : exits) {
        if ((anyBeyond && !exit.centreBeyond) || (best != nullptr && exit.distance >= best->distance)) {
            continue;
        }
        best = &exit;
    }
    return best->side;
}

} // namespace

bool showsSameArea(const Rect& a, const Rect& b)
{
    return a == b;
}

Rect moveOutOfOverlaps(Rect placed, const std::vector<Rect>& others)
{
    // The first neighbour it overlaps decides the side; a neighbour further on that side pushes
    // it on the same way, so it ends past all of them.
    std::optional<Side> side;
    for (std::size_t round = 0; round <= others.size(); ++round) {
        const auto overlapped = std::find_if(others.begin(), others.end(), [&placed](const Rect& other) {
            return placed.intersects(other) && !showsSameArea(placed, other);
        });
        if (overlapped == others.end()) {
            break;
        }
        if (!side) {
            side = sideOf(placed, *overlapped);
        }
        placed = touching(placed, *overlapped, *side);
    }
    return placed;
}

Rect extentOf(const std::vector<Rect>& rects)
{
    Rect extent;
    for (const Rect& rect : rects) {
        extent.width = std::max(extent.width, rect.right());
        extent.height = std::max(extent.height, rect.bottom());
    }
    return extent;
}

Layout placeDisplay(const std::vector<Rect>& others, const Rect& main, int width, int height,
                    std::optional<std::pair<int, int>> origin)
{
    Layout layout{others, {}, 0, 0};
    if (origin) {
        layout.placed = moveOutOfOverlaps({main.x + heldToCoordinates(origin->first),
                                           main.y + heldToCoordinates(origin->second), width, height},
                                          others);
    } else {
        int right = main.right();
        for (const Rect& rect : others) {
            right = std::max(right, rect.right());
        }
        layout.placed = {right, main.y, width, height};
    }
    const int shiftX = std::max(0, -layout.placed.x);
    const int shiftY = std::max(0, -layout.placed.y);
    layout.placed.x += shiftX;
    layout.placed.y += shiftY;
    for (Rect& rect : layout.others) {
        rect.x += shiftX;
        rect.y += shiftY;
    }
    std::vector<Rect> all = layout.others;
    all.push_back(layout.placed);
    const Rect extent = extentOf(all);
    layout.screenWidth = extent.width;
    layout.screenHeight = extent.height;
    return layout;
}

} // namespace tarn::x11
