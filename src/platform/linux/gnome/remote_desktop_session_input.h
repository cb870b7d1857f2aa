#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "platform/input_events.h"
#include "platform/linux/gnome/capture_sessions.h"
#include "platform/linux/gnome/display_state.h"
#include "platform/linux/gnome/gnome_displays.h"
#include "platform/linux/gnome/keyboard_layout.h"
#include "platform/linux/gnome/mutter_session.h"
#include "platform/linux/gnome/remote_desktop_input_events.h"

namespace tarn::gnome {

// The stream of a capture of `monitor`, as the pointer moves on it: the monitor's rectangle on
// the desktop and the stream's pixels (the monitor's mode, turned as the monitor is).
RemoteDesktopStream streamOfMonitor(const MutterDisplayState& state, const MutterMonitor& monitor, std::string path);

// Remote input through the running capture `session` of the monitor `displayID` in `state`,
// posted from a serial queue of its own. Call once the session has started: its first events
// wait for the session to settle. Fails when the monitor is gone or the session records nothing.
tl::expected<std::shared_ptr<InputEvents>, std::string>
makeSessionInputEvents(const MutterSession& session, const MutterDisplayState& state, std::uint32_t displayID,
                       std::shared_ptr<KeyboardLayouts> layouts, RemoteDesktopPacing pacing = {});

// Remote input for every capture of the program, on each capture's own session: a pointer event
// goes to the session capturing the monitor under the point, buttons, keys and text to the one
// the pointer went to last (else the primary monitor's). A session's input is made at its first
// event and dropped, its buttons released, when the session ends. Events for a monitor that no
// capture records are dropped. Thread-safe.
std::shared_ptr<InputEvents> makeCaptureInputEvents(std::shared_ptr<CaptureSessions> sessions,
                                                    std::shared_ptr<GnomeDisplays> displays,
                                                    std::shared_ptr<KeyboardLayouts> layouts);

} // namespace tarn::gnome
