#pragma once

#include <cstdint>
#include <string>

#include "platform/focused_input.h"

namespace tarn {

// The keysyms of X11 (the same numbers name keys everywhere in this program).
namespace Keysym {
inline constexpr std::uint32_t backSpace = 0xff08;
inline constexpr std::uint32_t tab = 0xff09;
inline constexpr std::uint32_t returnKey = 0xff0d;
inline constexpr std::uint32_t escape = 0xff1b;
inline constexpr std::uint32_t left = 0xff51;
inline constexpr std::uint32_t up = 0xff52;
inline constexpr std::uint32_t right = 0xff53;
inline constexpr std::uint32_t down = 0xff54;
inline constexpr std::uint32_t shiftLeft = 0xffe1;
inline constexpr std::uint32_t controlLeft = 0xffe3;
inline constexpr std::uint32_t latinA = 0x61;
inline constexpr std::uint32_t latinC = 0x63;
inline constexpr std::uint32_t latinV = 0x76;
inline constexpr std::uint32_t latinZ = 0x7a;
} // namespace Keysym

// Pointer buttons as X11 numbers them: the left button, and the two wheels as clicks of
// buttons (vertical: up 4, down 5; horizontal: left 6, right 7).
namespace PointerButton {
inline constexpr int left = 1;
inline constexpr int wheelUp = 4;
inline constexpr int wheelDown = 5;
inline constexpr int wheelLeft = 6;
inline constexpr int wheelRight = 7;
} // namespace PointerButton

// The desktop's input stream, as the input injector drives it: the layer that posts synthetic
// pointer and keyboard events (XTest on X11).
// Thread-safe: injectors of several sessions may share one. Every call returns without waiting
// for the desktop; the events reach it in the order of the calls.
class InputEvents {
public:
    virtual ~InputEvents() = default;

    // True when events can be posted at all (on X11: the display is open and has XTest).
    virtual bool trusted() const = 0;
    // The rectangle of a display as the capture service names it; empty when it is gone.
    virtual DesktopRect displayBounds(std::uint32_t displayID) = 0;
    // Moves the pointer to a desktop pixel.
    virtual void movePointer(int x, int y) = 0;
    // Presses or releases a pointer button (PointerButton).
    virtual void button(int button, bool pressed) = 0;
    // Scrolls smoothly, as a touchpad does, where the pointer is: by `dx`, `dy` pixels of that
    // display, in the direction the receiver's fingers moved (dy > 0: they moved down and pull the
    // content down). Steps close together are one gesture, which ends by itself once no step has
    // followed for a moment. False when the desktop scrolls only by wheel clicks: nothing was done.
    virtual bool scrollSmoothly(double dx, double dy) = 0;
    // Presses and releases the key of `keysym` with the modifier key `modifier` (a keysym, 0 for
    // none) held around it; the modifier is released after the key.
    virtual void strokeKey(std::uint32_t keysym, std::uint32_t modifier) = 0;
    // Types each character (a Unicode scalar value) with one press and release, whether or not
    // a key of the current layout produces it. The keyboard's layout and held modifiers are the
    // same afterwards as before.
    virtual void typeCharacters(std::u32string characters) = 0;
};

} // namespace tarn
