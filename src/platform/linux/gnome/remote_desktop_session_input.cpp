// Remote input on a capture's Mutter session.

#include "platform/linux/gnome/remote_desktop_session_input.h"

#include "platform/linux/gnome/remote_desktop_dbus_calls.h"
#include "runtime/serial_queue.h"

namespace tarn::gnome {

RemoteDesktopStream streamOfMonitor(const MutterDisplayState& state, const MutterMonitor& monitor, std::string path)
{
    const DesktopRect pixels = monitor.logicalBounds(false);
    return {std::move(path), monitor.displayID, state.bounds(monitor), pixels.width, pixels.height};
}

tl::expected<std::shared_ptr<InputEvents>, std::string>
makeSessionInputEvents(const MutterSession& session, const MutterDisplayState& state, std::uint32_t displayID,
                       std::shared_ptr<KeyboardLayouts> layouts, RemoteDesktopPacing pacing)
{
    const MutterMonitor* monitor = state.find(displayID);
    if (monitor == nullptr) {
        return tl::make_unexpected(std::string("the captured monitor is gone"));
    }
    if (session.streamPath().empty()) {
        return tl::make_unexpected(std::string("the capture records no stream"));
    }
    const Clock& clock = SystemClock::shared();
    return makeRemoteDesktopInputEvents(makeRemoteDesktopDbusCalls(session.dbus(), session.remoteDesktopSessionPath()),
                                        std::move(layouts), makeSerialQueue("input.gnome"), clock,
                                        streamOfMonitor(state, *monitor, session.streamPath()), clock.uptime(), pacing);
}

} // namespace tarn::gnome
