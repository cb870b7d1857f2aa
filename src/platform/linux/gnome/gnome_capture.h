#pragma once

#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "platform/capture_service.h"
#include "platform/linux/gnome/capture_sessions.h"
#include "platform/linux/gnome/cursor_tracker.h"
#include "platform/linux/gnome/dbus_thread.h"
#include "platform/linux/gnome/gnome_displays.h"
#include "platform/linux/gnome/virtual_frames.h"

namespace tarn {

// The capture service of a GNOME on Wayland desktop, through Mutter's screen casts.
//
// Displays are Mutter's monitors (DisplayConfig), known by a hash of their connector. Each stream
// is a session of its own (see gnome::MutterSession) recording its monitor, read through PipeWire:
// Mutter sends a frame only when something on the monitor changed, so a still screen costs
// nothing; frames are converted and scaled with libyuv, at most one per minimum frame interval
// (a newer picture replaces one that waits). The pointer is drawn in by Mutter when frames show it;
// otherwise it comes as metadata, which goes to `cursor`. Mutter closing the session, Mutter or
// PipeWire going away end the stream through onStop. Each running stream's session is in
// `sessions` under its display, for the input that goes through it. A virtual monitor of ours
// (in `monitors`) is read from its own screen cast instead of a new one.
tl::expected<std::shared_ptr<CaptureService>, std::string>
makeGnomeCaptureService(std::shared_ptr<gnome::DBusThread> dbus, std::shared_ptr<gnome::GnomeDisplays> displays,
                        std::shared_ptr<gnome::CursorTracker> cursor, std::shared_ptr<gnome::CaptureSessions> sessions,
                        std::shared_ptr<gnome::VirtualMonitors> monitors);

} // namespace tarn
