#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/focused_input.h"

namespace tarn {

// The named keys of the receiver's keyboard. The raw texts equal the names.
enum class RemoteKey {
    backspace,
    enter,
    tab,
    escape,
    left,
    right,
    up,
    down,
    selectAll,
    copy,
    paste,
    undo,
};

inline constexpr std::array<RemoteKey, 12> allRemoteKeys{RemoteKey::backspace, RemoteKey::enter,
    RemoteKey::tab, RemoteKey::escape, RemoteKey::left, RemoteKey::right, RemoteKey::up, RemoteKey::down,
    RemoteKey::selectAll, RemoteKey::copy, RemoteKey::paste, RemoteKey::undo};

// Where a session hands the receiver's gestures, text and keys: the input injector made for the
// captured display. Every value has already passed its rule (ReceiverValidation, RemoteText,
// RemoteKey). Called on the session's queue only; calls return without waiting for the desktop.
class RemoteInputSink {
public:
    virtual ~RemoteInputSink() = default;

    // One touch event: phase as the receiver sent it ("began", "moved", "ended", "cancelled";
    // other phases are the sink's to ignore), and the point normalised to the picture (0...1).
    virtual void touch(std::string_view phase, double x, double y) = 0;
    // One scroll step, in the receiver's pixels.
    virtual void scroll(double dx, double dy) = 0;
    virtual void typeText(std::string_view text) = 0;
    virtual void pressKey(RemoteKey key) = 0;
    // Where the last touch landed on the desktop.
    virtual GlobalPoint lastPoint() const = 0;
    // Releases a mouse button that a touch still holds down (the session is stopping).
    virtual void liftButton() = 0;
};

} // namespace tarn
