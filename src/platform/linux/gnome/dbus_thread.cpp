/*
 * Runs a GLib main loop on a thread of its own beside a private D-Bus connection. post hands work
 * to that loop and run also waits for it; the signal subscription and the name watch register
 * through run, so their callbacks arrive on that thread. Method calls block the calling thread
 * instead. Both watchers hold a shared_ptr to the DBusThread, so the connection is still there
 * when they unregister.
 */
#include "platform/linux/gnome/dbus_thread.h"

#include <cstdlib>
#include <filesystem>
#include <future>

namespace tarn::gnome {

namespace {

gboolean runWork(gpointer data)
{
    (*static_cast<std::function<void()>*>(data))();
    // Makes each post run once. GLib then drops the source and calls freeWork, which it also does
    // for work still queued when the context is destroyed.
    return G_SOURCE_REMOVE;
}

void freeWork(gpointer data) { delete static_cast<std::function<void()>*>(data); }

} // namespace

std::string sessionBusAddress()
{
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && address[0] != '\0') {
        return address;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] != '\0') {
        const std::filesystem::path socket = std::filesystem::path(runtime) / "bus";
        std::error_code error;
        // The error_code overload answers false for a missing or unreadable path instead of
        // throwing.
        if (std::filesystem::is_socket(socket, error)) {
            return "unix:path=" + socket.string();
        }
    }
    return {};
}

tl::expected<GObjectPtr<GDBusConnection>, std::string> connectToSessionBus(const std::string& given)
{
    const std::string address = given.empty() ? sessionBusAddress() : given;
    if (address.empty()) {
        return tl::make_unexpected(std::string("no session bus"));
    }
    // A connection of our own rather than GIO's shared one: when it closes, Mutter ends exactly
    // the sessions this program made.
    GError* error = nullptr;
    // The message bus flag makes GIO send the Hello call that gives the connection its unique
    // name; without it the bus would not accept other messages.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection == nullptr) {
        ErrorPtr owned(error);
        return tl::make_unexpected("the session bus does not answer: " + messageOf(error));
    }
    // With exit-on-close set, GIO would end the whole process when the bus drops the connection.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    return GObjectPtr<GDBusConnection>(connection);
}

tl::expected<std::shared_ptr<DBusThread>, std::string> DBusThread::make(std::string address)
{
    auto connection = connectToSessionBus(address);
    if (!connection) {
        return tl::make_unexpected(connection.error());
    }
    return std::make_shared<DBusThread>(std::move(*connection), MainContextPtr(g_main_context_new()));
}

DBusThread::DBusThread(GObjectPtr<GDBusConnection> connection, MainContextPtr ownContext)
    : bus(std::move(connection)), context(std::move(ownContext)), loop(g_main_loop_new(context.get(), FALSE))
{
    // The thread holds references of its own, so that it may outlive this object (see below).
    thread = std::thread([threadContext = g_main_context_ref(context.get()), threadLoop = g_main_loop_ref(loop.get())] {
        // Thread default for the whole run, so that subscriptions and asynchronous calls started
        // on this thread are delivered by this loop.
        g_main_context_push_thread_default(threadContext);
        g_main_loop_run(threadLoop);
        g_main_context_pop_thread_default(threadContext);
        g_main_loop_unref(threadLoop);
        g_main_context_unref(threadContext);
    });
}

DBusThread::~DBusThread()
{
    if (onThread()) {
        // The last owner let go inside a callback on the thread itself, which cannot wait for
        // itself: it ends once the callback returns.
        g_main_loop_quit(loop.get());
        thread.detach();
    } else {
        // Quitting from outside the loop needs it to be running to notice: post the quit.
        post([ownLoop = loop.get()] { g_main_loop_quit(ownLoop); });
        thread.join();
    }
    // Closing does not flush by itself, so messages still waiting to be written are sent first.
    // Neither call needs the loop.
    g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
}

void DBusThread::post(std::function<void()> work)
{
    // From another thread this queues the work and wakes the loop. On the D-Bus thread, while the
    // loop runs, GLib calls the function before returning.
    g_main_context_invoke_full(context.get(), G_PRIORITY_DEFAULT, runWork, new std::function<void()>(std::move(work)),
                               freeWork);
}

void DBusThread::run(const std::function<void()>& work)
{
    // Queueing here would deadlock: the thread would wait for work that only it can run.
    if (onThread()) {
        work();
        return;
    }
    std::promise<void> done;
    // References are enough, since run stays in this frame until set_value has been called.
    post([&work, &done] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

tl::expected<VariantPtr, std::string> DBusThread::call(const char* destination, const char* path,
                                                       const char* interface, const char* method,
                                                       GVariant* parameters, const char* replyType,
                                                       std::chrono::milliseconds limit)
{
    GError* error = nullptr;
    // A service that is not running fails the call rather than being started. GIO turns a reply
    // that does not match replyType into an error, and null accepts any type. A floating
    // `parameters` is consumed, so callers must not free it.
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), destination, path, interface, method, parameters,
        replyType != nullptr ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        static_cast<gint>(limit.count()), nullptr, &error);
    if (reply == nullptr) {
        ErrorPtr owned(error);
        // Removes the prefix with the D-Bus error name that GIO puts before the service's own
        // text.
        if (error != nullptr && g_dbus_error_is_remote_error(error)) {
            g_dbus_error_strip_remote_error(error);
        }
        return tl::make_unexpected(std::string(method) + " failed: " + messageOf(error));
    }
    return VariantPtr(reply);
}

bool DBusThread::hasOwner(const char* name)
{
    const auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                            g_variant_new("(s)", name), "(b)");
    if (!reply) {
        // A query that fails or times out counts as no owner.
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply->get(), "(b)", &owned);
    return owned != FALSE;
}

namespace {

void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
              gpointer data)
{
    (**static_cast<std::shared_ptr<SignalSubscription::Handler>*>(data))(parameters);
}

void freeHandler(gpointer data) { delete static_cast<std::shared_ptr<SignalSubscription::Handler>*>(data); }

} // namespace

SignalSubscription::SignalSubscription(std::shared_ptr<DBusThread> dbus, const char* sender, const char* interface,
                                       const char* member, const char* path, Handler function)
    : thread(std::move(dbus))
{
    // GDBus delivers a signal in the main context that was current where it was subscribed, and
    // may still deliver one already on its way after unsubscribing: the handler lives until GDBus
    // frees it.
    auto* shared = new std::shared_ptr<Handler>(std::make_shared<Handler>(std::move(function)));
    // run waits, so the captured locals stay valid and id is set before the constructor returns.
    thread->run([&] {
        id = g_dbus_connection_signal_subscribe(thread->connection(), sender, interface, member, path, nullptr,
                                                G_DBUS_SIGNAL_FLAGS_NONE, onSignal, shared, freeHandler);
    });
}

SignalSubscription::~SignalSubscription()
{
    // A default-constructed subscription has id 0 and a null thread, which must not be
    // dereferenced.
    if (id != 0) {
        g_dbus_connection_signal_unsubscribe(thread->connection(), id);
    }
}

namespace {

void onVanished(GDBusConnection*, const gchar*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }

} // namespace

NameWatch::NameWatch(std::shared_ptr<DBusThread> dbus, const char* name, std::function<void()> whenVanished)
    : thread(std::move(dbus)), vanished(std::make_unique<std::function<void()>>(std::move(whenVanished)))
{
    thread->run([&] {
        // GLib gets a raw pointer and no free function: `vanished` stays owned here and is
        // destroyed only after the destructor has unwatched the name.
        id = g_bus_watch_name_on_connection(thread->connection(), name, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                            onVanished, vanished.get(), nullptr);
    });
}

NameWatch::~NameWatch()
{
    // On the thread, so that no vanished call is running while the function goes away.
    thread->run([this] { g_bus_unwatch_name(id); });
}

} // namespace tarn::gnome
