/*
 * Builds the shared GNOME services in the order they depend on each other, handing the one bus
 * connection to those that need it, and returns the first failing step's error instead of a partly
 * filled set.
 */
#include "platform/linux/gnome/gnome_backends.h"

#include "platform/linux/gnome/gnome_capture.h"
#include "platform/linux/gnome/gnome_screen_access.h"
#include "platform/linux/gnome/gnome_virtual_displays.h"

namespace tarn {

tl::expected<GnomeBackends, std::string> makeGnomeBackends()
{
    GnomeBackends made;
    auto dbus = gnome::DBusThread::make();
    if (!dbus) {
        return tl::make_unexpected(dbus.error());
    }
    made.dbus = std::move(*dbus);
    auto config = gnome::DisplayConfig::make(made.dbus);
    if (!config) {
        return tl::make_unexpected(config.error());
    }
    auto displays = gnome::GnomeDisplays::make(std::move(*config));
    if (!displays) {
        return tl::make_unexpected(displays.error());
    }
    made.displays = std::move(*displays);
    made.sessions = std::make_shared<gnome::CaptureSessions>();
    // The capture service reports pointer metadata into this tracker and the cursor source reads
    // from it, so both must get the same object.
    auto tracker = std::make_shared<gnome::CursorTracker>();
    auto monitors = std::make_shared<gnome::VirtualMonitors>();
    auto capture = makeGnomeCaptureService(made.dbus, made.displays, tracker, made.sessions, monitors);
    if (!capture) {
        return tl::make_unexpected(capture.error());
    }
    made.capture = std::move(*capture);
    // The copied pointer keeps the displays alive, and bounds are asked for at each call, so a
    // changed layout is followed.
    made.cursor = gnome::makeTrackedCursorSource(
        tracker, [displays = made.displays](std::uint32_t displayID) { return displays->bounds(displayID); });
    made.screenAccess = makeGnomeScreenAccess(made.dbus);
    made.virtualDisplays = makeGnomeVirtualDisplays(made.dbus, made.displays, std::move(monitors));
    return made;
}

} // namespace tarn
