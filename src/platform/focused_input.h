#pragma once

namespace tarn {

// A point in the desktop's global coordinate space (logical pixels, origin top left of the
// whole desktop), where injected pointer events land.
struct GlobalPoint {
    double x = 0;
    double y = 0;
    bool operator==(const GlobalPoint&) const = default;
};

// A rectangle of the desktop in the same coordinates (a display's bounds, say).
struct DesktopRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const DesktopRect&) const = default;

    // Whether `point` lies inside: the left and top edges count, the right and bottom ones do not.
    bool contains(GlobalPoint point) const
    {
        return point.x >= x && point.x < x + width && point.y >= y && point.y < y + height;
    }
};

// Asks the accessibility service whether the element that has the keyboard focus is an editable
// text field lying under a point.
// May block for as long as the accessibility service takes to answer (its own time-out bounds
// it), so callers ask from a background queue, never from a session's queue or the main queue.
// Thread-safe: probes of several sessions may run at once.
class FocusedInput {
public:
    virtual ~FocusedInput() = default;

    // True when the focused element is editable text and `point` is inside it.
    virtual bool isEditableFocused(GlobalPoint point) = 0;
};

} // namespace tarn
