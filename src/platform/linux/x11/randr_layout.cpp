#include "platform/linux/x11/randr_layout.h"

#include <algorithm>

namespace tarn::x11 {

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
        layout.placed = {main.x + origin->first, main.y + origin->second, width, height};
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
