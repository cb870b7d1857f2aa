/*
 * Answers whether Mutter's services are on the session bus: the ScreenAccess object asks through
 * the shared bus thread at each call, the two reachable functions through a short-lived
 * connection.
 */
#include "platform/linux/gnome/gnome_screen_access.h"

#include "platform/linux/gnome/mutter_names.h"

namespace tarn {

namespace {

class GnomeScreenAccess final : public ScreenAccess {
public:
    explicit GnomeScreenAccess(std::shared_ptr<gnome::DBusThread> dbus) : dbus(std::move(dbus)) {}

    bool preflightScreenCapture() override { return dbus->hasOwner(gnome::mutter::screenCastName); }

private:
    std::shared_ptr<gnome::DBusThread> dbus;
};

// Asks the bus once, on a connection of its own that lasts for the question only.
bool nameOnSessionBus(const std::string& address, const char* name)
{
    auto bus = gnome::connectToSessionBus(address);
    if (!bus) {
        return false;
    }
    // GLib fills this only when the call returns null, which is the one path that has to free it.
    GError* error = nullptr;
    gnome::VariantPtr reply(g_dbus_connection_call_sync(bus->get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus", "NameHasOwner",
                                                        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                                        G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error));
    // Closed before the reply is looked at, so both outcomes leave no connection open. A question
    // unanswered for 2000 ms counts as not there.
    g_dbus_connection_close_sync(bus->get(), nullptr, nullptr);
    if (!reply) {
        gnome::ErrorPtr owned(error);
        return false;
    }
    // Must be a gboolean, not a bool: g_variant_get writes a whole int through the pointer for
    // "b".
    gboolean owned = FALSE;
    g_variant_get(reply.get(), "(b)", &owned);
    return owned != FALSE;
}

} // namespace

std::unique_ptr<ScreenAccess> makeGnomeScreenAccess(std::shared_ptr<gnome::DBusThread> dbus)
{
    return std::make_unique<GnomeScreenAccess>(std::move(dbus));
}

bool mutterScreenCastReachable(const std::string& bus) { return nameOnSessionBus(bus, gnome::mutter::screenCastName); }

bool mutterRemoteDesktopReachable(const std::string& bus)
{
    return nameOnSessionBus(bus, gnome::mutter::remoteDesktopName);
}

} // namespace tarn
