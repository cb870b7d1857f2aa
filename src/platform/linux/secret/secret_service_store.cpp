/*
 * Keeps secrets as Secret Service items through libsecret's blocking calls. The factory joins an
 * already configured session bus and hands the connection to the store; after that each operation
 * first passes unlockedDefaultCollection, which turns a missing service or a missing or locked
 * collection into `unavailable`, and only then searches or changes items. Results of the C calls
 * go into owning pointers whose deleters match the library's release functions, and a GError is
 * examined before an empty result is read as notFound.
 */
#include "platform/linux/secret/secret_service_store.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sys/stat.h>

#include <libsecret/secret.h>

namespace tarn {

namespace {

// unique_ptr skips its deleter for a null pointer, so g_error_free, which does not accept null,
// runs only when an error was set.
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct PasswordFree {
    void operator()(gchar* password) const { secret_password_free(password); } // wipes it
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

// Frees the list's nodes and drops the reference held on each item, so an item borrowed from the
// list must not be used after it.
struct ItemListFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

// A bus is reachable without autolaunching one (which would start daemons nobody stops) when
// its address is in the environment or the per-user bus socket exists.
bool sessionBusConfigured()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // An address that is set but empty counts as unset, and the socket is tried next.
    if (address != nullptr && *address != '\0') {
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') {
        return false;
    }
    struct stat status {};
    const std::string socket = std::string(runtime) + "/bus";
    // With XDG_RUNTIME_DIR=/run/user/1000 this tests /run/user/1000/bus. A plain file or folder of
    // that name does not count, and nothing connects to the socket yet.
    return ::stat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

class SecretServiceStore final : public SecretStore {
public:
    SecretServiceStore(std::string name, ObjectPtr<GDBusConnection> bus) : schemaName(std::move(name)), bus(std::move(bus))
    {
        // Points into the schemaName member, not the moved-from parameter, so that string must
        // stay unchanged and in place as long as the schema is used.
        schema.name = schemaName.c_str();
        // Without the flag that ignores names, libsecret matches the schema's name too, so items
        // stored under another schema are not found.
        schema.flags = SECRET_SCHEMA_NONE;
        schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        // The null name ends the attribute list.
        schema.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    }

    tl::expected<std::string, SecretStoreError> find(std::string_view service, std::string_view account) override
    {
        // Serves only as a gate here: the lookup below finds the service by itself, and the
        // reference is held until the method returns.
        auto ready = unlockedDefaultCollection();
        if (!ready) {
            return tl::make_unexpected(ready.error());
        }
        // A string_view need not end in a NUL, which the C calls require, so the texts are copied
        // first.
        const std::string s(service), a(account);
        GError* raw = nullptr;
        // The attribute names and values are variadic, and the final nullptr ends them; dropping
        // it would make libsecret read past the arguments.
        PasswordPtr password(secret_password_lookup_sync(&schema, nullptr, &raw, "service", s.c_str(), "account",
                                                         a.c_str(), nullptr));
        // Wrapped only after the call, because raw is null until the call fills it in.
        ErrorPtr error(raw);
        if (error) {
            return tl::make_unexpected(SecretStoreError::failed);
        }
        // A null password without an error means that no item matched, so this test has to follow
        // the error test.
        if (!password) {
            return tl::make_unexpected(SecretStoreError::notFound);
        }
        // Copies the secret out before `password` wipes and frees libsecret's buffer.
        return std::string(password.get());
    }

    tl::expected<void, SecretStoreError> update(std::string_view service, std::string_view account,
                                                std::string_view secret) override
    {
        auto ready = unlockedDefaultCollection();
        if (!ready) {
            return tl::make_unexpected(ready.error());
        }
        const std::string s(service), a(account);
        AttributesPtr attributes(secret_attributes_build(&schema, "service", s.c_str(), "account", a.c_str(), nullptr));
        GError* raw = nullptr;
        // SECRET_SEARCH_NONE asks for the first match alone, without unlocking it or loading its
        // secret.
        ItemListPtr items(secret_service_search_sync(ready->get(), &schema, attributes.get(), SECRET_SEARCH_NONE,
                                                     nullptr, &raw));
        ErrorPtr error(raw);
        if (error) {
            return tl::make_unexpected(SecretStoreError::failed);
        }
        // GLib's empty list is a null pointer. Nothing is created in that case; notFound tells the
        // caller to use add.
        if (!items) {
            return tl::make_unexpected(SecretStoreError::notFound);
        }
        std::unique_ptr<SecretValue, ValueUnref> value(
            secret_value_new(std::string(secret).c_str(), static_cast<gssize>(secret.size()), "text/plain"));
        // Borrowed from `items`, which keeps the reference.
        auto* item = static_cast<SecretItem*>(items->data);
        // Replaces the secret alone, leaving the item's label and attributes as they were. raw can
        // be reused because it is still null here: a set error has already returned above.
        if (!secret_item_set_secret_sync(item, value.get(), nullptr, &raw)) {
            error.reset(raw);
            return tl::make_unexpected(SecretStoreError::failed);
        }
        return {};
    }

    tl::expected<void, SecretStoreError> add(std::string_view service, std::string_view account,
                                             std::string_view label, std::string_view secret) override
    {
        auto ready = unlockedDefaultCollection();
        if (!ready) {
            return tl::make_unexpected(ready.error());
        }
        const std::string s(service), a(account), l(label), text(secret);
        GError* raw = nullptr;
        // Replaces an item with the same attributes, so a second add leaves one item.
        const bool stored = secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, l.c_str(), text.c_str(),
                                                       nullptr, &raw, "service", s.c_str(), "account", a.c_str(),
                                                       nullptr);
        ErrorPtr error(raw);
        if (!stored || error) {
            return tl::make_unexpected(SecretStoreError::failed);
        }
        return {};
    }

    tl::expected<void, SecretStoreError> remove(std::string_view service, std::string_view account) override
    {
        auto ready = unlockedDefaultCollection();
        if (!ready) {
            return tl::make_unexpected(ready.error());
        }
        const std::string s(service), a(account);
        GError* raw = nullptr;
        // False means either a failure or that nothing matched; the error tells which, so it is
        // tested first.
        const bool removed =
            secret_password_clear_sync(&schema, nullptr, &raw, "service", s.c_str(), "account", a.c_str(), nullptr);
        ErrorPtr error(raw);
        if (error) {
            return tl::make_unexpected(SecretStoreError::failed);
        }
        if (!removed) {
            return tl::make_unexpected(SecretStoreError::notFound);
        }
        return {};
    }

private:
    // The Secret Service with its default collection present and unlocked; asked on every call,
    // because the user may lock or unlock the keyring at any time. A locked collection would
    // answer lookups with "not found" and fail every store.
    tl::expected<ObjectPtr<SecretService>, SecretStoreError> unlockedDefaultCollection()
    {
        GError* raw = nullptr;
        // Also opens the session through which secrets are transferred. Any failure here counts as
        // unavailable, not failed, so that a caller with another store can turn to it.
        ObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
        ErrorPtr error(raw);
        if (!service || error) {
            return tl::make_unexpected(SecretStoreError::unavailable);
        }
        ObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
            service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
        // raw was null before the second call, since an earlier error has returned, so this takes
        // over that call's error or nothing.
        error.reset(raw);
        // A default alias that points to no collection gives null without an error, hence the
        // separate test.
        if (!collection || error || secret_collection_get_locked(collection.get())) {
            return tl::make_unexpected(SecretStoreError::unavailable);
        }
        return service;
    }

    std::string schemaName;
    // Passed to libsecret by address on each operation, so it lives as long as the store.
    SecretSchema schema{};
    ObjectPtr<GDBusConnection> bus; // kept so that the shared connection's settings below hold
};

} // namespace

tl::expected<std::unique_ptr<SecretStore>, std::string> makeSecretServiceStore(std::string schemaName)
{
    // Has to come before g_bus_get_sync, which may itself try to launch a bus when none is
    // configured.
    if (!sessionBusConfigured()) {
        return tl::make_unexpected(std::string("no session bus"));
    }
    GError* raw = nullptr;
    ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    ErrorPtr error(raw);
    if (!bus || error) {
        // The message is copied into the returned string before `error` frees it.
        return tl::make_unexpected(std::string("session bus unreachable: ") + (error ? error->message : "unknown"));
    }
    // GLib's shared session connection ends the process when the bus goes away; here the bus is only
    // a way to the keyring, and losing it just makes the store unavailable.
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    // Only the bus has been reached so far. Whether a Secret Service runs on it and is unlocked
    // first shows when the store is used.
    return std::make_unique<SecretServiceStore>(std::move(schemaName), std::move(bus));
}

} // namespace tarn
