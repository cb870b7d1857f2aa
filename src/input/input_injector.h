#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/input_events.h"
#include "platform/remote_input_sink.h"

namespace tarn {

// A named key as the desktop gets it: a keysym and the modifier held around it (0: none).
struct KeyStroke {
    std::uint32_t keysym = 0;
    std::uint32_t modifier = 0;
    bool operator==(const KeyStroke&) const = default;
};

// The key of each RemoteKey. The shortcuts use Control, which does on Linux what Command does on
// the receiver's side.
KeyStroke keyStrokeOf(RemoteKey key);

// Turns a scroll's pixels into wheel clicks, one axis at a time. Pixels add up across messages,
// so slow scrolls still click; what is left over after whole clicks is carried to the next
// message. Reversing the direction drops what was carried the other way. One message posts at
// most maxClicksPerMessage clicks and carries at most that many more.
class WheelAccumulator {
public:
    // How many receiver pixels one wheel click is worth.
    static constexpr double pixelsPerClick = 40;
    static constexpr int maxClicksPerMessage = 10;

    // The clicks to post for `pixels`: positive towards the start of the content (wheel up or
    // left), negative towards its end.
    int add(double pixels);
    double carried() const { return remainder; }

private:
    double remainder = 0;
};

// The injector of one session: the receiver's touches, scrolls, text and keys as events on the
// captured display. Touches press, drag and release the left button at the point of the display
// rectangle; scrolls are smooth where the desktop can scroll so, else wheel clicks; keys and text
// go to whatever has the keyboard focus.
//
// Lives on the session's queue, except liftButton and the destructor, which the session calls
// where it stops (after its last other call). Holds the InputEvents shared with other sessions.
class InputInjector final : public RemoteInputSink {
public:
    // `displayID` is the captured display as the capture service names it. Its rectangle is
    // read at each touch, so touches follow the display when it moves or changes size.
    InputInjector(std::shared_ptr<InputEvents> events, std::uint32_t displayID);
    // Lifts a button still held, so that no button stays pressed on the desktop.
    ~InputInjector() override;
    InputInjector(const InputInjector&) = delete;
    InputInjector& operator=(const InputInjector&) = delete;

    void touch(std::string_view phase, double x, double y) override;
    void scroll(double dx, double dy) override;
    void typeText(std::string_view text) override;
    void pressKey(RemoteKey key) override;
    GlobalPoint lastPoint() const override { return point; }
    void liftButton() override;

    bool isButtonDown() const { return isDown; }

    // Whether synthetic input reaches the desktop; logs "Accessibility permission missing —
    // prompt requested" when not. X11 has no prompt to show: the check is all there is.
    static bool promptForAccessibility(const InputEvents& events);

private:
    void movePointerTo(const DesktopRect& display, double x, double y);
    void clickWheel(int clicks, int towardsStart, int towardsEnd);

    const std::shared_ptr<InputEvents> events;
    const std::uint32_t displayID;
    bool isDown = false;
    GlobalPoint point;
    WheelAccumulator vertical;
    WheelAccumulator horizontal;
};

} // namespace tarn
