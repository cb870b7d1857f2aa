/*
 * Opens a private connection to the session bus for each question, asks the accessibility launcher
 * one thing and closes the connection before returning. Both public functions go through
 * `sessionBus` and `call`, and stop with false at the first step that yields null. Nothing is kept
 * between calls, so they share no state, and GLib's error texts are dropped.
 */
#include "platform/linux/accessibility_bus.h"

#include <cstdlib>
#include <memory>

#include <gio/gio.h>

namespace tarn {

namespace {

constexpr const char* busName = "org.a11y.Bus";
constexpr const char* busPath = "/org/a11y/bus";

struct ConnectionRelease {
    void operator()(GDBusConnection* connection) const
    {
        // A private connection ends here, not whenever its worker thread lets go of it.
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
};
struct ErrorRelease {
    void operator()(GError* error) const { g_error_free(error); }
};
struct VariantRelease {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using Connection = std::unique_ptr<GDBusConnection, ConnectionRelease>;
using Variant = std::unique_ptr<GVariant, VariantRelease>;

// Null on failure. As a message bus connection it makes GLib register with the bus first, without
// which no method call would be routed.
Connection connectTo(const std::string& address)
{
    GError* raw = nullptr;
    Connection connection(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    const std::unique_ptr<GError, ErrorRelease> error(raw);
    return connection;
}

Connection sessionBus(const AccessibilityBusOptions& options)
{
    if (!options.sessionBus.empty()) {
        return connectTo(options.sessionBus);
    }
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // A variable that is set but empty counts as no bus.
    return address != nullptr && address[0] != '\0' ? connectTo(address) : nullptr;
}

// A floating `arguments` is consumed by the call, so callers don't release it. Null means an
// error, a time-out or a reply that is not of `replyType`; a null `replyType` accepts any reply.
Variant call(GDBusConnection* connection, const char* interface, const char* method, GVariant* arguments,
             const GVariantType* replyType, const AccessibilityBusOptions& options)
{
    GError* raw = nullptr;
    Variant reply(g_dbus_connection_call_sync(connection, busName, busPath, interface, method, arguments, replyType,
                                              G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(options.timeout.count()),
                                              nullptr, &raw));
    const std::unique_ptr<GError, ErrorRelease> error(raw);
    return reply;
}

} // namespace

bool accessibilityBusReachable(const AccessibilityBusOptions& options)
{
    const Connection session = sessionBus(options);
    if (!session) {
        return false;
    }
    const Variant reply = call(session.get(), busName, "GetAddress", nullptr, G_VARIANT_TYPE("(s)"), options);
    if (!reply) {
        return false;
    }
    const gchar* address = nullptr;
    // "&s" borrows the string from `reply`, which must therefore outlive every use of `address`.
    g_variant_get(reply.get(), "(&s)", &address);
    // Getting an address is not enough: a trial connection is opened, and closed again at the end
    // of this expression.
    return address != nullptr && address[0] != '\0' && connectTo(address) != nullptr;
}

bool enableAccessibility(const AccessibilityBusOptions& options)
{
    const Connection session = sessionBus(options);
    if (!session) {
        return false;
    }
    const Variant reply = call(session.get(), "org.freedesktop.DBus.Properties", "Set",
                               g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
                               nullptr, options);
    return reply != nullptr;
}

} // namespace tarn
