#pragma once

#include <cstdint>

namespace tarn {

// The diagnostic test pattern: a borderless window filling one display with a picture that
// changes on every frame (white, a moving rounded blue square and a millisecond counter), so that
// a stream of that display always has motion to encode. At most one window per display.
//
// Any thread; both return at once and do their work on the program's main thread.
class TestPatternWindows {
public:
    virtual ~TestPatternWindows() = default;

    // Shows the pattern on the display once the desktop lists it (looking for it up to ten
    // times, 0.3 s apart), replacing a pattern already there.
    virtual void show(std::uint32_t displayID) = 0;
    // Removes the display's pattern; nothing when it has none. A search still running goes on.
    virtual void hide(std::uint32_t displayID) = 0;
};

} // namespace tarn
