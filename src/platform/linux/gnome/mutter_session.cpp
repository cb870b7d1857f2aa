/*
 * Runs a Mutter remote desktop session with a screen cast session tied to it, and delivers the
 * PipeWire node of the stream it records. The order is make(), a record call, then start(), which
 * blocks until a signal brings the node, the session ends or time runs out. Signal handlers reach
 * the session through weak pointers and share the node and the ended flag with callers under
 * `mutex`. The session ends once: silently through stop(), or through end(), which reports why.
 */
#include "platform/linux/gnome/mutter_session.h"

namespace tarn::gnome {

namespace {

// Expects a reply of type (o), which the callers ask for. "&o" borrows from the reply, so the path
// is copied on return.
std::string objectPath(const VariantPtr& reply)
{
    const gchar* path = nullptr;
    g_variant_get(reply.get(), "(&o)", &path);
    return path;
}

// The finished variant is floating; the "@a{sv}" in the record methods takes it over.
GVariant* cursorOptions(mutter::CursorMode cursor)
{
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "cursor-mode", g_variant_new_uint32(static_cast<guint32>(cursor)));
    return g_variant_builder_end(&options);
}

} // namespace

tl::expected<std::shared_ptr<MutterSession>, std::string>
MutterSession::make(std::shared_ptr<DBusThread> thread, std::function<void(std::string why)> closed)
{
    auto remote = thread->call(mutter::remoteDesktopName, mutter::remoteDesktopPath, mutter::remoteDesktopInterface,
                               "CreateSession", nullptr, "(o)");
    if (!remote) {
        return tl::make_unexpected(remote.error());
    }
    const std::string remotePath = objectPath(*remote);
    // Each failure from here until the MutterSession exists must call this, or the remote desktop
    // session would stay open in Mutter.
    auto stopRemote = [&] {
        (void)thread->call(mutter::remoteDesktopName, remotePath.c_str(), mutter::remoteDesktopSessionInterface, "Stop",
                           nullptr, nullptr);
    };
    // The screen cast session is tied to the remote desktop session by this identifier, which a
    // property read returns boxed in a variant.
    auto id = thread->call(mutter::remoteDesktopName, remotePath.c_str(), "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", mutter::remoteDesktopSessionInterface, "SessionId"), "(v)");
    if (!id) {
        stopRemote();
        return tl::make_unexpected(id.error());
    }
    VariantPtr value;
    {
        GVariant* boxed = nullptr;
        g_variant_get(id->get(), "(v)", &boxed);
        // Unpacking "(v)" yields a reference of its own, which `value` now releases.
        value.reset(boxed);
    }
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) {
        stopRemote();
        return tl::make_unexpected(std::string("the remote desktop session has no identifier"));
    }
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "remote-desktop-session-id", g_variant_ref(value.get()));
    auto cast = thread->call(mutter::screenCastName, mutter::screenCastPath, mutter::screenCastInterface,
                             "CreateSession", g_variant_new("(a{sv})", &options), "(o)");
    if (!cast) {
        stopRemote();
        return tl::make_unexpected(cast.error());
    }
    // Takes over the stopping through its destructor. `thread` is moved away here, so stopRemote,
    // which captures it by reference, must not be called after this.
    auto session = std::make_shared<MutterSession>(std::move(thread), remotePath, objectPath(*cast), std::move(closed));
    // Kept out of the constructor because weak_from_this() yields nothing until a shared_ptr owns
    // the object.
    session->watch();
    return session;
}

MutterSession::MutterSession(std::shared_ptr<DBusThread> thread, std::string remoteDesktopPath,
                             std::string screenCastPath, std::function<void(std::string)> closed)
    : thread(std::move(thread)), remoteDesktopPath(std::move(remoteDesktopPath)),
      screenCastPath(std::move(screenCastPath)), closed(std::move(closed))
{
}

MutterSession::~MutterSession()
{
    // Does nothing if the session has already ended.
    stop();
    // The subscriptions go before the session they point at.
    remoteDesktopClosed.reset();
    screenCastClosed.reset();
    streamAdded.reset();
    mutterPresence.reset();
}

// Either session closing or Mutter leaving the bus ends the whole; the first to reach end()
// supplies the reason and later ones are ignored. The handlers hold weak pointers because the
// session owns the subscriptions, and strong ones would keep it alive forever.
void MutterSession::watch()
{
    std::weak_ptr<MutterSession> weak = weak_from_this();
    remoteDesktopClosed = std::make_unique<SignalSubscription>(
        thread, mutter::remoteDesktopName, mutter::remoteDesktopSessionInterface, "Closed", remoteDesktopPath.c_str(),
        [weak](GVariant*) {
            if (auto self = weak.lock()) {
                self->end("Mutter closed the remote desktop session");
            }
        });
    screenCastClosed = std::make_unique<SignalSubscription>(
        thread, mutter::screenCastName, mutter::screenCastSessionInterface, "Closed", screenCastPath.c_str(),
        [weak](GVariant*) {
            if (auto self = weak.lock()) {
                self->end("Mutter closed the screen cast session");
            }
        });
    mutterPresence = std::make_unique<NameWatch>(thread, mutter::screenCastName, [weak] {
        if (auto self = weak.lock()) {
            self->end("Mutter left the session bus");
        }
    });
}

// The stream's path is known only from this reply, and its signal is subscribed to before start()
// sets the stream going, so the node cannot be announced unheard. A second call replaces the
// subscription of the first.
tl::expected<void, std::string> MutterSession::record(const char* method, GVariant* parameters)
{
    auto stream = thread->call(mutter::screenCastName, screenCastPath.c_str(), mutter::screenCastSessionInterface,
                               method, parameters, "(o)");
    if (!stream) {
        return tl::make_unexpected(stream.error());
    }
    recordedStream = objectPath(*stream);
    std::weak_ptr<MutterSession> weak = weak_from_this();
    streamAdded = std::make_unique<SignalSubscription>(
        thread, mutter::screenCastName, mutter::screenCastStreamInterface, "PipeWireStreamAdded",
        recordedStream.c_str(), [weak](GVariant* signal) {
            auto self = weak.lock();
            // A signal of another shape is ignored, and start() goes on waiting.
            if (!self || !g_variant_is_of_type(signal, G_VARIANT_TYPE("(u)"))) {
                return;
            }
            guint32 id = 0;
            g_variant_get(signal, "(u)", &id);
            std::lock_guard lock(self->mutex);
            self->node = id;
            self->nodeArrived.notify_all();
        });
    return {};
}

tl::expected<void, std::string> MutterSession::recordMonitor(const std::string& connector, mutter::CursorMode cursor)
{
    return record("RecordMonitor", g_variant_new("(s@a{sv})", connector.c_str(), cursorOptions(cursor)));
}

tl::expected<void, std::string> MutterSession::recordVirtual(mutter::CursorMode cursor)
{
    return record("RecordVirtual", g_variant_new("(@a{sv})", cursorOptions(cursor)));
}

tl::expected<std::uint32_t, std::string> MutterSession::start(std::chrono::milliseconds limit)
{
    auto started = thread->call(mutter::remoteDesktopName, remoteDesktopPath.c_str(),
                                mutter::remoteDesktopSessionInterface, "Start", nullptr, nullptr);
    if (!started) {
        return tl::make_unexpected(started.error());
    }
    // The node may arrive before this lock is taken. The predicate is tested before sleeping, so
    // such an early signal is not lost.
    std::unique_lock lock(mutex);
    nodeArrived.wait_for(lock, limit, [&] { return node.has_value() || ended; });
    // A node that arrived counts even if the session ended right after. Without one, `ended` tells
    // an ended session from a timeout. The session is not stopped here; that is left to the caller
    // or the destructor.
    if (!node) {
        return tl::make_unexpected(std::string(ended ? "the session ended before its stream started"
                                                     : "Mutter did not start the stream"));
    }
    return *node;
}

// Sets `ended` before asking Mutter to stop, so the Closed signals that follow find the session
// ended and `closed` is not called. A start() still waiting is woken. The request is sent without
// waiting for a reply, so the destructor does not block on Mutter.
void MutterSession::stop()
{
    {
        std::lock_guard lock(mutex);
        if (ended) {
            return;
        }
        ended = true;
        nodeArrived.notify_all();
    }
    // Stopping the remote desktop session stops the screen cast tied to it.
    g_dbus_connection_call(thread->connection(), mutter::remoteDesktopName, remoteDesktopPath.c_str(),
                           mutter::remoteDesktopSessionInterface, "Stop", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
}

// The counterpart of stop() for endings that come from Mutter.
void MutterSession::end(std::string why)
{
    std::function<void(std::string)> report;
    {
        std::lock_guard lock(mutex);
        if (ended) {
            return;
        }
        ended = true;
        nodeArrived.notify_all();
        // Copied under the lock but called after its release, so the callback may call stop() on
        // this session without a deadlock.
        report = closed;
    }
    if (report) {
        report(std::move(why));
    }
}

} // namespace tarn::gnome
