#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/input_events.h"
#include "platform/linux/gnome/keyboard_layout.h"
#include "platform/linux/gnome/remote_desktop_calls.h"
#include "runtime/clock.h"
#include "runtime/queue.h"

namespace tarn::gnome {

using namespace std::chrono_literals;

// The ScreenCast stream the pointer moves on, and where its monitor lies on the desktop.
struct RemoteDesktopStream {
    std::string path;            // the stream's object path
    std::uint32_t displayID = 0; // the display the capture service names it by
    DesktopRect monitor;         // in desktop pixels
    int pixelWidth = 0;          // the stream's own size
    int pixelHeight = 0;
    double scale = 1;            // the monitor's: its clients count one logical pixel per `scale` of these
};

// How far apart the compositor needs some events to act on them as a user's.
struct RemoteDesktopPacing {
    // The session drops a key sent right after it starts.
    std::chrono::nanoseconds afterStart = 300ms;
    // The session's first pointer motion reaches clients only bit by bit, over a few frames: the
    // pointer is moved to the monitor's centre as soon as the session takes events, and the
    // receiver's events follow this long after the compositor has taken that motion.
    std::chrono::nanoseconds afterFirstMotion = 500ms;
    // A button that the compositor handles together with the motion before it is lost: a button
    // waits until the compositor has taken the motion, and this long after.
    std::chrono::nanoseconds buttonAfterMotion = 50ms;
    // How long a paste waits for the focused client to read the clipboard. A compositor busy
    // casting the screen passes the read on only after a second or more; a reader later than
    // this would get the next paste's text.
    std::chrono::nanoseconds pasteTimeout = 4s;
    // The client inserts a paste once the compositor has passed the text on to it: what follows
    // the paste waits this long after the text was written.
    std::chrono::nanoseconds afterPaste = 250ms;
    // The receiver sends a scroll's steps and nothing when the fingers lift: a gesture ends
    // once no step has followed for this long (its steps come every frame or two).
    std::chrono::nanoseconds scrollGestureEnd = 150ms;
};

// InputEvents on a RemoteDesktop session of the compositor, tied to one capture's stream: the
// pointer moves on that stream, buttons are evdev codes, wheel clicks are discrete scroll steps,
// scrolls are a touchpad's in logical pixels, ending their gesture after a pause, keys are
// keysyms. Text the desktop's keyboard layout has is typed as keysyms, a line with any other
// character pasted through the session's clipboard, whose previous content is put back afterwards.
//
// Events reach the session in the order of the calls, each sent from `queue` (serial, its own)
// once its pacing allows; before the first, the pointer goes to the centre of the monitor. Destroying it releases the buttons it holds. `clock` must outlive it;
// `sessionStarted` is the uptime at which the session started.
std::shared_ptr<InputEvents> makeRemoteDesktopInputEvents(std::shared_ptr<RemoteDesktopCalls> calls,
                                                          std::shared_ptr<KeyboardLayouts> layouts,
                                                          std::shared_ptr<Queue> queue, const Clock& clock,
                                                          RemoteDesktopStream stream,
                                                          std::chrono::nanoseconds sessionStarted,
                                                          RemoteDesktopPacing pacing = {});

} // namespace tarn::gnome
