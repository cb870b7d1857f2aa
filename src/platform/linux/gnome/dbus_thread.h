#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <tl/expected.hpp>

#include "platform/linux/gnome/glib_handles.h"

namespace tarn::gnome {

// A private connection to the session bus and the thread that serves it: a GMainContext of its
// own runs there, so signals, name watches and asynchronous replies arrive on that thread and
// never on a caller's. Mutter serves a screen cast only while the connection that owns its
// session keeps being served, and it ends the sessions of a connection that closes, so one
// connection lives as long as the program's sessions. Thread-safe.
class DBusThread {
public:
    // Connects to the session bus at `address` (empty: sessionBusAddress()) and starts the
    // thread, or says why not.
    static tl::expected<std::shared_ptr<DBusThread>, std::string> make(std::string address = {});
    // Stops the thread and closes the connection.
    ~DBusThread();
    DBusThread(const DBusThread&) = delete;
    DBusThread& operator=(const DBusThread&) = delete;

    GDBusConnection* connection() const { return bus.get(); }

    // Runs `work` on the thread, later. Dropped when the thread has ended.
    void post(std::function<void()> work);
    // Runs `work` on the thread and waits for it; runs it at once when called on the thread.
    void run(const std::function<void()>& work);
    bool onThread() const { return std::this_thread::get_id() == thread.get_id(); }

    // A method call, waiting at most `limit` for the reply. Any thread but this one's own; the
    // reply is a tuple of `replyType` ("(o)"), or the error's message.
    tl::expected<VariantPtr, std::string> call(const char* destination, const char* path, const char* interface,
                                               const char* method, GVariant* parameters, const char* replyType,
                                               std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Whether a name has an owner on the bus now.
    bool hasOwner(const char* name);

    DBusThread(GObjectPtr<GDBusConnection> bus, MainContextPtr context);

private:
    GObjectPtr<GDBusConnection> bus;
    MainContextPtr context;
    MainLoopPtr loop;
    std::thread thread;
};

// The session bus's address: $DBUS_SESSION_BUS_ADDRESS, else the bus socket in $XDG_RUNTIME_DIR
// where one exists; empty without either. Never starts a bus (GIO's own lookup may autolaunch
// one for the X display, which outlives the program).
std::string sessionBusAddress();

// Opens a private connection to the bus at `address` (empty: sessionBusAddress()), or says why not.
tl::expected<GObjectPtr<GDBusConnection>, std::string> connectToSessionBus(const std::string& address = {});

// Subscribes `handler` to a signal on `thread`; unsubscribes when destroyed. The handler runs on
// the D-Bus thread with the signal's parameters.
class SignalSubscription {
public:
    using Handler = std::function<void(GVariant* parameters)>;

    SignalSubscription() = default;
    SignalSubscription(std::shared_ptr<DBusThread> thread, const char* sender, const char* interface,
                       const char* member, const char* path, Handler handler);
    ~SignalSubscription();
    SignalSubscription(const SignalSubscription&) = delete;
    SignalSubscription& operator=(const SignalSubscription&) = delete;

private:
    std::shared_ptr<DBusThread> thread;
    guint id = 0;
};

// Watches a name on the bus: `vanished` runs on the D-Bus thread once the name loses its owner
// (also when it has none when the watch starts). Unwatches when destroyed.
class NameWatch {
public:
    NameWatch(std::shared_ptr<DBusThread> thread, const char* name, std::function<void()> vanished);
    ~NameWatch();
    NameWatch(const NameWatch&) = delete;
    NameWatch& operator=(const NameWatch&) = delete;

private:
    std::shared_ptr<DBusThread> thread;
    std::unique_ptr<std::function<void()>> vanished;
    guint id = 0;
};

} // namespace tarn::gnome
