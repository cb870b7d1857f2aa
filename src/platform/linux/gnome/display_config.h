#pragma once

#include <functional>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "platform/linux/gnome/dbus_thread.h"
#include "platform/linux/gnome/display_state.h"

namespace tarn::gnome {

// Mutter's monitors through org.gnome.Mutter.DisplayConfig. Thread-safe.
class DisplayConfig {
public:
    // Fails when Mutter's DisplayConfig is not on the bus.
    static tl::expected<std::shared_ptr<DisplayConfig>, std::string> make(std::shared_ptr<DBusThread> thread);

    // The monitors now (a round trip to Mutter), or why they cannot be read.
    tl::expected<MutterDisplayState, std::string> currentState();

    // Runs `changed` on the D-Bus thread each time Mutter's monitors change (MonitorsChanged), for
    // as long as the returned subscription lives.
    std::unique_ptr<SignalSubscription> watch(std::function<void()> changed);

    const std::shared_ptr<DBusThread>& dbus() const { return thread; }

    explicit DisplayConfig(std::shared_ptr<DBusThread> thread) : thread(std::move(thread)) {}

private:
    std::shared_ptr<DBusThread> thread;
};

} // namespace tarn::gnome
