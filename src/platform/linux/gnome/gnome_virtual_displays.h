#pragma once

#include <memory>

#include "platform/linux/gnome/dbus_thread.h"
#include "platform/linux/gnome/gnome_displays.h"
#include "platform/linux/gnome/virtual_frames.h"
#include "platform/virtual_display.h"

namespace tarn {

// Virtual displays on GNOME on Wayland: a screen cast of a new virtual monitor (RecordVirtual) in
// a remote desktop session of its own, which Mutter adds to the desktop once a PipeWire reader
// connects, at the size the reader asks for: the descriptor's pixels. It is then made scale 2, so
// that it covers half its pixels of the desktop on each side (the receiver's points), and placed
// at the descriptor's origin or right of the rightmost monitor, through DisplayConfig's
// ApplyMonitorsConfig (temporary: nothing is written to the user's monitor settings). The reader
// keeps the monitor alive, and its frames go to the capture of the monitor (`monitors`). Destroying
// the display stops its session, which removes the monitor; Mutter also removes it when the
// program's bus connection closes, so a crashed sender leaves nothing behind.
std::shared_ptr<VirtualDisplayFactory> makeGnomeVirtualDisplays(std::shared_ptr<gnome::DBusThread> dbus,
                                                                std::shared_ptr<gnome::GnomeDisplays> displays,
                                                                std::shared_ptr<gnome::VirtualMonitors> monitors);

} // namespace tarn
