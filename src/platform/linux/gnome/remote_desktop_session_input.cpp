// Remote input on a capture's Mutter session.

#include "platform/linux/gnome/remote_desktop_session_input.h"

#include <map>
#include <mutex>

#include "diagnostics/log.h"
#include "platform/linux/gnome/remote_desktop_dbus_calls.h"
#include "runtime/serial_queue.h"

namespace tarn::gnome {

// Routes pointer, button, scroll, key and text events to the input of whichever capture session
// records the target monitor. A pointer move finds the monitor under the point and remembers its
// display; the other events follow that remembered display. Per-display inputs are built on demand
// through makeSessionInputEvents and cached beside a weak reference to their session, so an ended
// or replaced session is noticed at the next event that reaches the cache. One mutex guards the
// cache and the remembered display, and events are forwarded after it is released.
RemoteDesktopStream streamOfMonitor(const MutterDisplayState& state, const MutterMonitor& monitor, std::string path)
{
    const DesktopRect pixels = monitor.logicalBounds(false);
    return {std::move(path), monitor.displayID, state.bounds(monitor), pixels.width, pixels.height, monitor.scale};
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
    // The uptime read here stands for the session's start, so the pacing's start delay (300 ms by
    // default) counts from this call, even if the session has been running for longer.
    return makeRemoteDesktopInputEvents(makeRemoteDesktopDbusCalls(session.dbus(), session.remoteDesktopSessionPath()),
                                        std::move(layouts), makeSerialQueue("input.gnome"), clock,
                                        streamOfMonitor(state, *monitor, session.streamPath()), clock.uptime(), pacing);
}

namespace {

class CaptureInputEvents final : public InputEvents {
public:
    CaptureInputEvents(std::shared_ptr<CaptureSessions> sessions, std::shared_ptr<GnomeDisplays> displays,
                       std::shared_ptr<KeyboardLayouts> layouts)
        : sessions(std::move(sessions)), displays(std::move(displays)), layouts(std::move(layouts))
    {
    }

    bool trusted() const override { return true; }

    DesktopRect displayBounds(std::uint32_t displayID) override { return displays->bounds(displayID); }

    void movePointer(int x, int y) override
    {
        // The returned shared pointer keeps the input alive through the call, even if another
        // thread drops its cache entry meanwhile.
        if (auto events = forPoint(x, y)) {
            events->movePointer(x, y);
        }
    }

    void button(int button, bool pressed) override
    {
        if (auto events = forLast()) {
            events->button(button, pressed);
        }
    }

    bool scrollSmoothly(double dx, double dy) override
    {
        if (auto events = forLast()) {
            return events->scrollSmoothly(dx, dy);
        }
        return true; // no monitor to scroll on; wheel clicks would go nowhere either
    }

    void strokeKey(std::uint32_t keysym, std::uint32_t modifier) override
    {
        if (auto events = forLast()) {
            events->strokeKey(keysym, modifier);
        }
    }

    void typeCharacters(std::u32string characters) override
    {
        if (auto events = forLast()) {
            events->typeCharacters(std::move(characters));
        }
    }

private:
    struct Entry {
        // Weak, so the cache does not prolong a session's life and can tell when it has ended.
        std::weak_ptr<MutterSession> session;
        std::shared_ptr<InputEvents> events;
    };

    std::shared_ptr<InputEvents> forPoint(int x, int y)
    {
        const auto state = displays->state();
        if (!state) {
            return nullptr;
        }
        for (const MutterMonitor& monitor : state->monitors) {
            if (state->bounds(monitor).contains({double(x), double(y)})) {
                std::lock_guard lock(mutex);
                // Remembered even when no capture records this monitor: later buttons and keys are
                // then dropped, not sent to the monitor the pointer left. A point outside every
                // monitor leaves the old value.
                lastDisplay = monitor.displayID;
                return eventsFor(*state, monitor.displayID);
            }
        }
        return nullptr;
    }

    std::shared_ptr<InputEvents> forLast()
    {
        const auto state = displays->state();
        if (!state) {
            return nullptr;
        }
        std::lock_guard lock(mutex);
        if (!lastDisplay && state->primary() != nullptr) {
            // The fallback is stored, so a later change of primary monitor does not redirect keys;
            // a pointer move onto a monitor does.
            lastDisplay = state->primary()->displayID;
        }
        return lastDisplay ? eventsFor(*state, *lastDisplay) : nullptr;
    }

    // Under `mutex`.
    std::shared_ptr<InputEvents> eventsFor(const MutterDisplayState& state, std::uint32_t displayID)
    {
        // Sessions that ended take their input with them (which releases what it holds).
        std::erase_if(made, [](const auto& entry) { return entry.second.session.expired(); });
        const auto session = sessions->forDisplay(displayID);
        if (!session) {
            return nullptr;
        }
        auto& entry = made[displayID];
        // A new entry's empty weak pointer locks to null, which differs from the non-null session,
        // so a first use and a replaced session both build a new input here.
        if (entry.session.lock() != session) {
            auto events = makeSessionInputEvents(*session, state, displayID, layouts);
            if (!events) {
                Log::write("remote input is off for this capture: " + events.error());
                // Removes the blank or outdated entry and leaves `entry` dangling, hence the
                // immediate return. The next event for this display tries again.
                made.erase(displayID);
                return nullptr;
            }
            entry = {session, std::move(*events)};
        }
        return entry.events;
    }

    const std::shared_ptr<CaptureSessions> sessions;
    const std::shared_ptr<GnomeDisplays> displays;
    const std::shared_ptr<KeyboardLayouts> layouts;

    std::mutex mutex;
    std::map<std::uint32_t, Entry> made;
    // Empty until a pointer move hits a monitor or another event falls back to the primary one.
    std::optional<std::uint32_t> lastDisplay;
};

} // namespace

std::shared_ptr<InputEvents> makeCaptureInputEvents(std::shared_ptr<CaptureSessions> sessions,
                                                    std::shared_ptr<GnomeDisplays> displays,
                                                    std::shared_ptr<KeyboardLayouts> layouts)
{
    return std::make_shared<CaptureInputEvents>(std::move(sessions), std::move(displays), std::move(layouts));
}

} // namespace tarn::gnome
