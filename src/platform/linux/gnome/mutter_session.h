#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "platform/linux/gnome/dbus_thread.h"
#include "platform/linux/gnome/mutter_names.h"

namespace tarn::gnome {

// One capture of Mutter's: a RemoteDesktop session and the ScreenCast session tied to it
// ("remote-desktop-session-id"), both on the program's one connection, so that input can be
// injected on the captured stream. Record one stream, start, read the stream's PipeWire node;
// stop ends both sessions (Mutter ends them by itself when the connection closes).
// Thread-safe; the calls that wait do so for at most a round trip or the given limit, and never
// on the D-Bus thread.
class MutterSession : public std::enable_shared_from_this<MutterSession> {
public:
    // `closed` runs once on the D-Bus thread when the session ends without stop(): Mutter closed
    // it, or Mutter left the bus. It says why.
    static tl::expected<std::shared_ptr<MutterSession>, std::string>
    make(std::shared_ptr<DBusThread> thread, std::function<void(std::string why)> closed);
    ~MutterSession();
    MutterSession(const MutterSession&) = delete;
    MutterSession& operator=(const MutterSession&) = delete;

    // Records the monitor on `connector` ("Meta-0"); once per session.
    tl::expected<void, std::string> recordMonitor(const std::string& connector, mutter::CursorMode cursor);
    // Records a new virtual monitor, which appears once a reader connects to the stream, at the
    // size the reader asks for; once per session.
    tl::expected<void, std::string> recordVirtual(mutter::CursorMode cursor);
    // Starts the session and waits for the recorded stream's PipeWire node.
    tl::expected<std::uint32_t, std::string> start(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Ends both sessions without waiting. Later calls do nothing.
    void stop();

    // What the input on this session needs: the connection that made it (Mutter takes calls
    // only from there), the thread serving it, and the objects to call.
    GDBusConnection* connection() const { return thread->connection(); }
    const std::shared_ptr<DBusThread>& dbus() const { return thread; }
    const std::string& remoteDesktopSessionPath() const { return remoteDesktopPath; }
    const std::string& screenCastSessionPath() const { return screenCastPath; }
    // The recorded stream's object; empty before a record call.
    const std::string& streamPath() const { return recordedStream; }

    MutterSession(std::shared_ptr<DBusThread> thread, std::string remoteDesktopPath, std::string screenCastPath,
                  std::function<void(std::string)> closed);

private:
    void watch();
    tl::expected<void, std::string> record(const char* method, GVariant* parameters);
    void end(std::string why);

    const std::shared_ptr<DBusThread> thread;
    const std::string remoteDesktopPath;
    const std::string screenCastPath;
    std::string recordedStream;

    std::mutex mutex;
    std::condition_variable nodeArrived;
    std::optional<std::uint32_t> node;
    bool ended = false;   // closed by Mutter, or stopped
    std::function<void(std::string)> closed;

    std::unique_ptr<SignalSubscription> remoteDesktopClosed;
    std::unique_ptr<SignalSubscription> screenCastClosed;
    std::unique_ptr<SignalSubscription> streamAdded;
    std::unique_ptr<NameWatch> mutterPresence;
};

} // namespace tarn::gnome
