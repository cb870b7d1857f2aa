// The input injector: touches, scrolls, named keys and text as the desktop's own events.

#include "input/input_injector.h"

#include <algorithm>
#include <cmath>

#include "diagnostics/log.h"
#include "protocol/remote_input.h"

namespace tarn {

namespace {

// The same limits the session applies to what the receiver sends.
constexpr double largestScroll = 100000;

// Both coordinates are fractions of the display, with 0 and 1 included. NaN and infinity are
// refused here because movePointerTo later converts the scaled value to int, which is undefined
// for them.
bool acceptsPoint(double x, double y)
{
    return std::isfinite(x) && std::isfinite(y) && x >= 0 && x <= 1 && y >= 0 && y <= 1;
}

// With this bound and a carry of at most 400 pixels, an accumulator holds at most 100400 pixels,
// or 2510 clicks, before it clamps.
bool acceptsScroll(double dx, double dy)
{
    return std::isfinite(dx) && std::isfinite(dy) && std::abs(dx) <= largestScroll && std::abs(dy) <= largestScroll;
}

// Well-formed UTF-8 (RemoteText::chunks has made it so) as Unicode scalar values.
std::u32string decodeUtf8(std::string_view text)
{
    std::u32string decoded;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The first byte alone decides the length: 0x41 gives 1, 0xc3 gives 2, 0xe2 gives 3 and
        // 0xf0 gives 4. A stray continuation byte such as 0x80 would count as a two-byte lead, so
        // this relies on well-formed input.
        const int length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        char32_t value = length == 1 ? lead : length == 2 ? lead & 0x1f : length == 3 ? lead & 0x0f : lead & 0x07;
        for (int k = 1; k < length && i + k < text.size(); ++k) {
            // Each continuation byte adds six bits: 0xc3 0xa9 starts as 0x03 and becomes 0x03 << 6
            // | 0x29 = 0xe9.
            value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        }
        decoded.push_back(value);
        i += length;
    }
    return decoded;
}

} // namespace

KeyStroke keyStrokeOf(RemoteKey key)
{
    switch (key) {
    case RemoteKey::backspace:
        return {Keysym::backSpace, 0};
    case RemoteKey::enter:
        return {Keysym::returnKey, 0};
    case RemoteKey::tab:
        return {Keysym::tab, 0};
    case RemoteKey::escape:
        return {Keysym::escape, 0};
    case RemoteKey::left:
        return {Keysym::left, 0};
    case RemoteKey::right:
        return {Keysym::right, 0};
    case RemoteKey::up:
        return {Keysym::up, 0};
    case RemoteKey::down:
        return {Keysym::down, 0};
    case RemoteKey::selectAll:
        return {Keysym::latinA, Keysym::controlLeft};
    case RemoteKey::copy:
        return {Keysym::latinC, Keysym::controlLeft};
    case RemoteKey::paste:
        return {Keysym::latinV, Keysym::controlLeft};
    case RemoteKey::undo:
        return {Keysym::latinZ, Keysym::controlLeft};
    }
    // A value without a case above gives keysym 0 and modifier 0.
    return {};
}

// From an empty carry, add(30) returns 0 and carries 30, a second add(30) reaches 60, returns 1
// and carries 20, and add(-10) then drops the 20 and carries -10.
int WheelAccumulator::add(double pixels)
{
    if ((pixels > 0 && remainder < 0) || (pixels < 0 && remainder > 0)) {
        remainder = 0;
    }
    remainder += pixels;
    // Truncation rounds towards zero, so both directions need a full 40 pixels for a click.
    // Rounding down would turn a single pixel of -1 into a click.
    const double whole = std::trunc(remainder / pixelsPerClick);
    const int clicks = static_cast<int>(std::clamp(whole, double(-maxClicksPerMessage), double(maxClicksPerMessage)));
    remainder -= clicks * pixelsPerClick;
    const double mostCarried = maxClicksPerMessage * pixelsPerClick;
    // A single add(1000) is worth 25 clicks: 10 are returned, 600 pixels remain, and this cuts
    // them to 400. A fast fling therefore runs on for at most ten clicks more.
    remainder = std::clamp(remainder, -mostCarried, mostCarried);
    return clicks;
}

InputInjector::InputInjector(std::shared_ptr<InputEvents> events, std::uint32_t displayID)
    : events(std::move(events)), displayID(displayID)
{
}

InputInjector::~InputInjector()
{
    // The class is final, so this virtual call reaches its own liftButton. It posts nothing if the
    // session has lifted the button already.
    liftButton();
}

void InputInjector::movePointerTo(const DesktopRect& display, double x, double y)
{
    // The right and bottom edges (1.0) belong to the next display: the last pixel stands in.
    const auto pixel = [](int origin, int size, double fraction) {
        // On a display 1920 wide, 0.5 gives offset 960, and 1.0 gives 1920, clamped to 1919. For a
        // width of 0 the inner max keeps the upper bound at 0, since clamp needs its bounds in
        // order.
        const int offset = static_cast<int>(std::floor(size * fraction));
        return origin + std::clamp(offset, 0, std::max(size - 1, 0));
    };
    events->movePointer(pixel(display.x, display.width, x), pixel(display.y, display.height, y));
}

void InputInjector::touch(std::string_view phase, double x, double y)
{
    if (!acceptsPoint(x, y)) {
        return;
    }
    // Gone displays come back empty: every point then maps to the origin.
    const DesktopRect display = events->displayBounds(displayID);
    // Recorded for each accepted point whatever its phase, and unrounded, so lastPoint can differ
    // from the pixel the pointer was sent to.
    point = {display.x + display.width * x, display.y + display.height * y};
    if (phase == "began") {
        // The pointer moves before the press, or the click would land where the pointer was last.
        movePointerTo(display, x, y);
        events->button(PointerButton::left, true);
        isDown = true;
    } else if (phase == "moved") {
        movePointerTo(display, x, y); // a drag while the button is down
    } else if ((phase == "ended" || phase == "cancelled") && isDown) {
        // Reached only while the button is down, so an end without a press posts nothing. Moving
        // first makes a drag finish at its last point.
        movePointerTo(display, x, y);
        events->button(PointerButton::left, false);
        isDown = false;
    }
}

void InputInjector::liftButton()
{
    if (!isDown) {
        return;
    }
    isDown = false;
    events->button(PointerButton::left, false);
}

// A wheel click is a press and release of a wheel button. Zero clicks picks towardsEnd but posts
// nothing, as the loop does not run.
void InputInjector::clickWheel(int clicks, int towardsStart, int towardsEnd)
{
    const int button = clicks > 0 ? towardsStart : towardsEnd;
    for (int i = 0; i < std::abs(clicks); ++i) {
        events->button(button, true);
        events->button(button, false);
    }
}

void InputInjector::scroll(double dx, double dy)
{
    if (!acceptsScroll(dx, dy)) {
        return;
    }
    if (events->scrollSmoothly(dx, dy)) {
        return;
    }
    // The receiver's fingers moving down (dy > 0) pull the content down: the wheel turns up.
    clickWheel(vertical.add(dy), PointerButton::wheelUp, PointerButton::wheelDown);
    clickWheel(horizontal.add(dx), PointerButton::wheelLeft, PointerButton::wheelRight);
}

void InputInjector::typeText(std::string_view text)
{
    if (!events->trusted() || !RemoteText::accepts(text)) {
        return;
    }
    // The text was accepted or refused as a whole above, so a refused text is not typed in part.
    for (const auto& chunk : RemoteText::chunks(text)) {
        events->typeCharacters(decodeUtf8(chunk));
    }
}

void InputInjector::pressKey(RemoteKey key)
{
    if (!events->trusted()) {
        return;
    }
    const KeyStroke stroke = keyStrokeOf(key);
    events->strokeKey(stroke.keysym, stroke.modifier);
}

bool InputInjector::promptForAccessibility(const InputEvents& events)
{
    const bool trusted = events.trusted();
    if (!trusted) {
        Log::write("Accessibility permission missing — prompt requested");
    }
    return trusted;
}

} // namespace tarn
