// The RemoteDesktop session's methods and clipboard signals over GDBus.

#include "platform/linux/gnome/remote_desktop_dbus_calls.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

#include <unistd.h>

#include <gio/gunixfdlist.h>
#include <gio/gunixinputstream.h>
#include <gio/gunixoutputstream.h>

#include "diagnostics/log.h"
#include "platform/linux/gnome/glib_handles.h"

namespace tarn::gnome {

namespace {

// Turns input events and clipboard requests into D-Bus calls on one RemoteDesktop session and
// hands its clipboard signals to a listener. Public methods may be called from another thread:
// they pack their arguments and append work to an outbox, which is drained in order on the bus
// thread. There callNow sends the request, and its completion callback passes the reply, or null
// on failure, to the function given. Clipboard content travels through pipes whose descriptors
// come with the replies and are read or written asynchronously on the same thread. Callbacks hold
// weak pointers, so a late reply or signal finds the object gone instead of using it.
const char* const busName = "org.gnome.Mutter.RemoteDesktop";
const char* const sessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";
// How long reading the clipboard's previous content may take.
constexpr guint readLimitMillis = 2000;
// The most one read asks for; a pipe may well give less, so the size of a block says nothing about
// whether the content has ended.
constexpr gsize readBlock = 64 * 1024;
// NotifyPointerAxis flags: the gesture ends, and the scroll comes from fingers on a touchpad.
constexpr guint32 axisFinish = 1U << 0;
constexpr guint32 axisFromFinger = 1U << 2;

// One clipboard read: the stream, what came so far, and the deadline that cancels it.
struct Reading {
    // Owns the pipe's descriptor through the stream, which closes it when the last reference goes.
    GObjectPtr<GInputStream> stream;
    GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
    std::string content;
    // Most bytes accepted in total; content that would pass it counts as unreadable and is not cut
    // short.
    std::size_t limit;
    std::function<void(std::optional<std::string>)> done;
    // Holds a reference of its own, so the pointer stays valid even after the timer has fired and
    // left its context.
    GSource* deadline = nullptr;

    Reading(GInputStream* stream, std::size_t limit, std::function<void(std::optional<std::string>)> done)
        : stream(stream), limit(limit), done(std::move(done))
    {
    }
    ~Reading()
    {
        // Takes the timer off its context, so a read that ended early is not followed by a
        // pointless cancel. Destroying a source that already fired is harmless.
        if (deadline != nullptr) {
            g_source_destroy(deadline);
            g_source_unref(deadline);
        }
    }
};

// One clipboard write in flight. It is kept on the heap until the write completes, because GIO
// reads straight from `content` and makes no copy of it.
struct Writing {
    GObjectPtr<GOutputStream> stream;
    std::string content;
    std::uint32_t serial;
    std::function<void(bool)> finished;
};

// Held by shared_ptr, since the work it posts and the callbacks it registers reach it through
// weak_from_this.
class DbusCalls final : public RemoteDesktopCalls, public std::enable_shared_from_this<DbusCalls> {
public:
    // The parameter `thread` is already moved from when the connection is fetched, hence
    // `this->thread`. This relies on `thread` being declared before `connection`, as members are
    // initialised in order of declaration.
    DbusCalls(std::shared_ptr<DBusThread> thread, std::string path)
        : thread(std::move(thread)), connection(this->thread->connection()), path(std::move(path))
    {
    }

    ~DbusCalls() override
    {
        // An id of zero means the subscription was not made, as when the object goes before the
        // bus thread ran subscribe.
        for (const guint id : {ownerSubscription, transferSubscription}) {
            if (id != 0) {
                g_dbus_connection_signal_unsubscribe(connection, id);
            }
        }
    }

    void listen(Listener given) override
    {
        // The listener is stored before subscribing, and on the bus thread, where the signal
        // handlers read it; so it needs no lock.
        run([given = std::move(given)](DbusCalls& self) {
            self.listener = given;
            self.subscribe();
        });
    }

    void pointerMotionAbsolute(const std::string& stream, double x, double y, std::function<void()> handled) override
    {
        // The reply is ignored, so `handled` runs after a failed call too, and a caller counting
        // motions in flight still gets its count back. Unlike in key(), it must not be empty here.
        call("NotifyPointerMotionAbsolute", g_variant_new("(sdd)", stream.c_str(), x, y),
             [handled = std::move(handled)](GVariant*, GUnixFDList*) { handled(); });
    }

    void pointerButton(int evdevCode, bool pressed) override
    {
        notify("NotifyPointerButton", g_variant_new("(ib)", evdevCode, pressed));
    }

    void pointerAxis(double dx, double dy, bool finish) override
    {
        // The flags are 4 for a step of the gesture and 4 | 1 = 5 for its end.
        notify("NotifyPointerAxis", g_variant_new("(ddu)", dx, dy, axisFromFinger | (finish ? axisFinish : 0U)));
    }

    void pointerAxisDiscrete(ScrollAxis axis, int steps) override
    {
        notify("NotifyPointerAxisDiscrete", g_variant_new("(ui)", static_cast<std::uint32_t>(axis), steps));
    }

    void keyboardKeysym(std::uint32_t keysym, bool pressed, std::function<void()> handled) override
    {
        key("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, pressed), std::move(handled));
    }

    void keyboardKeycode(std::uint32_t evdevCode, bool pressed, std::function<void()> handled) override
    {
        key("NotifyKeyboardKeycode", g_variant_new("(ub)", evdevCode, pressed), std::move(handled));
    }

    void enableClipboard() override
    {
        // The "@" takes a ready-made value: an empty dictionary, as there are no options to give.
        notify("EnableClipboard", g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
    }

    void setSelection(std::vector<std::string> mimeTypes, std::function<void(bool)> done) override
    {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        // With no types the "mime-types" entry is left out altogether; an empty array is not sent.
        if (!mimeTypes.empty()) {
            GVariantBuilder types;
            g_variant_builder_init(&types, G_VARIANT_TYPE("as"));
            for (const auto& type : mimeTypes) {
                g_variant_builder_add(&types, "s", type.c_str());
            }
            g_variant_builder_add(&options, "{sv}", "mime-types", g_variant_builder_end(&types));
        }
        // g_variant_new ends the builder and takes its contents, so nothing is left to clear.
        // `done` gets true for any reply that is not an error.
        call("SetSelection", g_variant_new("(a{sv})", &options),
             [done = std::move(done)](GVariant* reply, GUnixFDList*) { done(reply != nullptr); });
    }

    void readSelection(std::string mimeType, std::size_t limit,
                       std::function<void(std::optional<std::string>)> done) override
    {
        call("SelectionRead", g_variant_new("(s)", mimeType.c_str()),
             [weak = weak_from_this(), limit, done = std::move(done)](GVariant* reply, GUnixFDList* fds) mutable {
                 // The descriptor is taken out before looking at `self`, since it is a duplicate
                 // that belongs to this function from here on. It is closed below if the object is
                 // gone; otherwise readAll's stream takes it over.
                 const int fd = reply != nullptr ? descriptorOf(reply, fds) : -1;
                 auto self = weak.lock();
                 if (fd < 0 || !self) {
                     if (fd >= 0) {
                         close(fd);
                     }
                     // Nothing to read is told the same way as a failed read, so the caller gets
                     // its answer on this path too.
                     done(std::nullopt);
                     return;
                 }
                 self->readAll(fd, limit, std::move(done));
             });
    }

    void writeSelection(std::uint32_t serial, std::optional<std::string> content, std::function<void()> done) override
    {
        // No content is a refusal: the transfer is ended as unsuccessful without asking for a
        // pipe.
        if (!content) {
            call("SelectionWriteDone", g_variant_new("(ub)", serial, FALSE),
                 [done = std::move(done)](GVariant*, GUnixFDList*) { done(); });
            return;
        }
        // Three steps follow one another: SelectionWrite yields the pipe, writeAll fills it, and
        // SelectionWriteDone reports how that went. `done` runs after the answer to the last, or
        // at once when the object has gone in between.
        call("SelectionWrite", g_variant_new("(u)", serial),
             [weak = weak_from_this(), serial, content = std::move(*content), done = std::move(done)](
                 GVariant* reply, GUnixFDList* fds) mutable {
                 // Checked before the descriptor is duplicated, so there is nothing to close on
                 // this way out.
                 auto self = weak.lock();
                 if (!self) {
                     done();
                     return;
                 }
                 const int fd = reply != nullptr ? descriptorOf(reply, fds) : -1;
                 auto finished = [weak, serial, done = std::move(done)](bool written) {
                     if (auto calls = weak.lock()) {
                         calls->call("SelectionWriteDone", g_variant_new("(ub)", serial, written),
                                    [done](GVariant*, GUnixFDList*) { done(); });
                     } else {
                         done();
                     }
                 };
                 // Without a pipe the transfer is still reported as failed, which ends it for this
                 // serial.
                 if (fd < 0) {
                     finished(false);
                     return;
                 }
                 self->writeAll(fd, serial, std::move(content), std::move(finished));
             });
    }

private:
    using Reply = std::function<void(GVariant* reply, GUnixFDList* fds)>; // reply null on error

    // Runs `work` on the bus context's thread, after the work handed over before it.
    void run(std::function<void(DbusCalls&)> work)
    {
        // At most one drain is posted at a time. If three calls arrive before the bus thread gets
        // to them, the first posts a drain and the other two just join the outbox; that one drain
        // runs all three in order.
        bool schedule = false;
        {
            std::lock_guard lock(mutex);
            outbox.push_back(std::move(work));
            schedule = !drainScheduled;
            drainScheduled = true;
        }
        if (schedule) {
            thread->post([weak = weak_from_this()] {
                if (auto self = weak.lock()) {
                    self->drain();
                }
            });
        }
    }

    // On the bus thread, whose context gets the replies and the pipes of what is called here.
    void drain()
    {
        for (;;) {
            std::function<void(DbusCalls&)> work;
            {
                std::lock_guard lock(mutex);
                // The flag is cleared under the same lock that saw the outbox empty. Otherwise
                // work added between the two would count on a drain that is about to end, and
                // would wait for the next call.
                if (outbox.empty()) {
                    drainScheduled = false;
                    break;
                }
                work = std::move(outbox.front());
                outbox.pop_front();
            }
            // Runs without the lock, so that work can itself hand over more work: run() takes the
            // same mutex, which is not recursive.
            work(*this);
        }
    }

    void key(const char* method, GVariant* parameters, std::function<void()> handled)
    {
        // An empty `handled` means the caller does not care when the key is taken, and no reply
        // function is kept for it.
        if (handled) {
            call(method, parameters, [handled = std::move(handled)](GVariant*, GUnixFDList*) { handled(); });
        } else {
            notify(method, parameters);
        }
    }

    // An input event: nothing to wait for, but a failure is said once.
    void notify(const char* method, GVariant* parameters)
    {
        // A new GVariant has a floating reference. Sinking it makes this function an owner, and
        // the shared_ptr then carries that ownership to the bus thread and releases it, whether or
        // not the work ever runs.
        g_variant_ref_sink(parameters);
        run([method, parameters = std::shared_ptr<GVariant>(parameters, g_variant_unref)](DbusCalls& self) {
            self.callNow(method, parameters.get(), nullptr);
        });
    }

    void call(const char* method, GVariant* parameters, Reply reply)
    {
        // Ownership as in notify(); the parameters must outlive this function, as they are sent
        // later.
        g_variant_ref_sink(parameters);
        run([method, parameters = std::shared_ptr<GVariant>(parameters, g_variant_unref),
             reply = std::move(reply)](DbusCalls& self) mutable {
            self.callNow(method, parameters.get(), std::move(reply));
        });
    }

    // On the bus thread.
    void callNow(const char* method, GVariant* parameters, Reply reply)
    {
        struct Pending {
            std::weak_ptr<DbusCalls> calls;
            const char* method;
            Reply reply;
        };
        // Belongs to the completion callback, which GIO runs once per call. No cancellable is
        // passed, so the callback comes even if this object is gone by then, and `reply` must
        // allow for that.
        auto* waiting = new Pending{weak_from_this(), method, std::move(reply)};
        g_dbus_connection_call_with_unix_fd_list(
            connection, busName, path.c_str(), sessionInterface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
            -1, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                GError* failure = nullptr;
                GUnixFDList* fds = nullptr;
                const VariantPtr answer(
                    g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &fds, result, &failure));
                const ErrorPtr error(failure);
                // Frees the list, and closes the descriptors in it, when the callback returns. A
                // reply function that wants one must take a duplicate before then, as descriptorOf
                // does.
                const GObjectPtr<GUnixFDList> fdList(fds);
                // Reading an empty clipboard fails, as it should.
                if (!answer && std::string_view(pending->method) != "SelectionRead") {
                    // One message for the object's lifetime, whichever method fails first. A
                    // failed SelectionRead does not get here and so does not use it up.
                    if (auto self = pending->calls.lock(); self && !self->failureSaid.exchange(true)) {
                        Log::write(std::string("remote input: ") + pending->method + " failed: " +
                                   (error ? error->message : "no reply"));
                    }
                }
                if (pending->reply) {
                    pending->reply(answer.get(), fds);
                }
            },
            waiting);
    }

    // Gives the caller a descriptor of its own to close, or -1 when the reply carries none.
    static int descriptorOf(GVariant* reply, GUnixFDList* fds)
    {
        // The "h" in a reply is a position in the list that came with the message, not a
        // descriptor: 0 is the first one sent.
        gint32 index = -1;
        g_variant_get(reply, "(h)", &index);
        if (fds == nullptr || index < 0 || index >= g_unix_fd_list_get_length(fds)) {
            return -1;
        }
        return g_unix_fd_list_get(fds, index, nullptr);
    }

    // Must run on the bus thread: GDBus delivers signals in the context that is the thread's
    // default at the time of subscribing.
    void subscribe()
    {
        // The subscription owns this weak pointer and deletes it through its free function once it
        // has ended. A signal already under way when the object goes finds lock() empty.
        auto* weak = new std::weak_ptr<DbusCalls>(weak_from_this());
        ownerSubscription = g_dbus_connection_signal_subscribe(
            connection, busName, sessionInterface, "SelectionOwnerChanged", path.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
                auto self = static_cast<std::weak_ptr<DbusCalls>*>(data)->lock();
                // The type is checked before anything is unpacked, because taking a value apart
                // with the wrong format is a programming error in GLib.
                if (!self || !self->listener.ownerChanged || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(a{sv})"))) {
                    return;
                }
                const VariantPtr options(g_variant_get_child_value(parameters, 0));
                std::vector<std::string> types;
                // Mutter 43 sends the types as a tuple holding the list, not as the list.
                const VariantPtr value(g_variant_lookup_value(options.get(), "mime-types", nullptr));
                // Points at whichever value holds the list, which `value` or `inner` keeps alive.
                // For ("text/plain",) wrapped as "(as)" it moves to the inner array; a plain "as"
                // is used as it is.
                GVariant* list = value.get();
                const VariantPtr inner(value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE("(as)"))
                                           ? g_variant_get_child_value(value.get(), 0)
                                           : nullptr);
                if (inner) {
                    list = inner.get();
                }
                if (list != nullptr && g_variant_is_of_type(list, G_VARIANT_TYPE("as"))) {
                    GVariantIter iter;
                    g_variant_iter_init(&iter, list);
                    const gchar* name = nullptr;
                    // "&s" lends the string from the variant, so it is copied here and not freed.
                    while (g_variant_iter_next(&iter, "&s", &name)) {
                        types.emplace_back(name);
                    }
                }
                // Stays false when the entry is missing. The listener is told even if no types
                // were found, with an empty list.
                gboolean isOwner = FALSE;
                g_variant_lookup(options.get(), "session-is-owner", "b", &isOwner);
                self->listener.ownerChanged(std::move(types), isOwner != FALSE);
            },
            weak, [](gpointer data) { delete static_cast<std::weak_ptr<DbusCalls>*>(data); });
        // A second one, since both subscriptions delete their own.
        weak = new std::weak_ptr<DbusCalls>(weak_from_this());
        transferSubscription = g_dbus_connection_signal_subscribe(
            connection, busName, sessionInterface, "SelectionTransfer", path.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
                auto self = static_cast<std::weak_ptr<DbusCalls>*>(data)->lock();
                if (!self || !self->listener.transfer || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(su)"))) {
                    return;
                }
                const gchar* type = nullptr;
                guint32 serial = 0;
                // The type is lent by `parameters` and is valid while this handler runs.
                g_variant_get(parameters, "(&su)", &type, &serial);
                self->listener.transfer(type, serial);
            },
            weak, [](gpointer data) { delete static_cast<std::weak_ptr<DbusCalls>*>(data); });
    }

    void readAll(int fd, std::size_t limit, std::function<void(std::optional<std::string>)> done)
    {
        // TRUE hands the descriptor to the stream. From here the Reading is passed from callback
        // to callback, and the last one deletes it.
        auto* reading = new Reading(g_unix_input_stream_new(fd, TRUE), limit, std::move(done));
        reading->deadline = g_timeout_source_new(readLimitMillis);
        // The timer has its own reference to the cancellable, dropped with the source. Cancelling
        // makes the pending read end with an error, which goes through the usual callback and
        // yields no content.
        g_source_set_callback(
            reading->deadline,
            [](gpointer data) -> gboolean {
                g_cancellable_cancel(static_cast<GCancellable*>(data));
                return G_SOURCE_REMOVE;
            },
            g_object_ref(reading->cancellable.get()), g_object_unref);
        // The thread's default context is also where the asynchronous reads complete, so the
        // deadline and the reads cannot run at the same time.
        g_source_attach(reading->deadline, g_main_context_get_thread_default());
        readMore(reading);
    }

    // Asks for one block and calls itself from the callback until the stream ends, fails, is
    // cancelled or passes the limit. It is static: a read under way needs nothing of DbusCalls and
    // finishes without it.
    static void readMore(Reading* current)
    {
        g_input_stream_read_bytes_async(
            current->stream.get(), readBlock, G_PRIORITY_DEFAULT, current->cancellable.get(),
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* reading = static_cast<Reading*>(data);
                GError* failure = nullptr;
                GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &failure);
                const ErrorPtr error(failure);
                std::optional<std::string> outcome;
                bool more = false;
                if (bytes != nullptr) {
                    gsize size = 0;
                    const auto* block = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                    // An empty block is the end of the stream, so the content is whole. It may
                    // have no characters, which differs from the nullopt of a failed read.
                    if (size == 0) {
                        outcome = std::move(reading->content);
                    } else if (reading->content.size() + size <= reading->limit) {
                        reading->content.append(block, size);
                        more = true;
                    }
                    g_bytes_unref(bytes);
                }
                if (more) {
                    readMore(reading);
                    return;
                }
                // Taken over only when no further read was started, as that one would still use
                // it. The stream and the timer go after `done` has run.
                std::unique_ptr<Reading> finished(reading);
                finished->done(std::move(outcome));
            },
            current);
    }

    void writeAll(int fd, std::uint32_t serial, std::string content, std::function<void(bool)> finished)
    {
        auto* started = new Writing{GObjectPtr<GOutputStream>(g_unix_output_stream_new(fd, TRUE)), std::move(content),
                                    serial, std::move(finished)};
        // Data and size are taken from the Writing on the heap, not from the parameter, which is
        // gone when this function returns.
        g_output_stream_write_all_async(
            started->stream.get(), started->content.data(), started->content.size(), G_PRIORITY_DEFAULT, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Writing> writing(static_cast<Writing*>(data));
                GError* failure = nullptr;
                const bool written = g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &failure);
                const ErrorPtr error(failure);
                // Closed before the result is reported, so the reader sees the end of the content
                // by the time SelectionWriteDone is sent.
                g_output_stream_close(writing->stream.get(), nullptr, nullptr);
                writing->finished(written != FALSE);
            },
            started);
    }

    // Kept for as long as `connection`, which is fetched from it and not referenced here, is in
    // use.
    const std::shared_ptr<DBusThread> thread;
    GDBusConnection* const connection;
    const std::string path;

    // Guards `outbox` and `drainScheduled`, the state shared between the callers' threads and the
    // bus thread.
    std::mutex mutex;
    std::deque<std::function<void(DbusCalls&)>> outbox;
    bool drainScheduled = false;

    // On the bus thread.
    Listener listener;
    // Zero until subscribe() has run.
    guint ownerSubscription = 0;
    guint transferSubscription = 0;
    std::atomic<bool> failureSaid = false;
};

} // namespace

std::shared_ptr<RemoteDesktopCalls> makeRemoteDesktopDbusCalls(std::shared_ptr<DBusThread> thread,
                                                               std::string sessionPath)
{
    // make_shared is what makes weak_from_this work; with an object made otherwise, the posted
    // drains would find nothing to lock and no call would be sent.
    return std::make_shared<DbusCalls>(std::move(thread), std::move(sessionPath));
}

} // namespace tarn::gnome
