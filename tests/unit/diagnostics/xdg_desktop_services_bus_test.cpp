// The real D-Bus path of XdgDesktopServices against a private bus that this test starts, with a
// stand-in file manager owning org.freedesktop.FileManager1 on it.

#include <gio/gio.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/linux/xdg_desktop_services.h"
#include "support/private_bus.h"
#include "support/temp_folder.h"

namespace tarn {
namespace {

using ::testing::ElementsAre;

// Owns org.freedesktop.FileManager1 and records the calls; runs its own main context on a thread.
class StandInFileSystem {
public:
    struct Call {
        std::string method;
        std::vector<std::string> uris;
        std::string startupId;
        bool operator==(const Call&) const = default;
    };

    // Returns only after the thread has reported whether the name is owned, so a test can send
    // calls as soon as ok is true.
    explicit StandInFileSystem(const std::string& address)
    {
        std::promise<bool> ready;
        // The future must be taken before the promise moves into the thread. The lambda is mutable
        // because serve changes the promise it holds.
        auto owned = ready.get_future();
        thread = std::thread([this, address, ready = std::move(ready)]() mutable { serve(address, ready); });
        ok = owned.get();
    }
    // The flag is set before the wake-up, so the loop sees it when its blocking iteration returns.
    // The context is released only after the join, since the thread uses it until its end.
    ~StandInFileSystem()
    {
        stop = true;
        g_main_context_wakeup(context);
        thread.join();
        g_main_context_unref(context);
    }

    // Returns a copy made under the lock, because onCall adds entries from the serving thread.
    std::vector<Call> calls()
    {
        std::lock_guard lock(mutex);
        return recorded;
    }

    // Stays false when the connection, the introspection data or the name request fails.
    bool ok = false;

private:
    // Both methods take the same arguments, an array of strings and a string, so onCall can unpack
    // either with one format.
    static constexpr const char* introspection =
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' name='URIs' direction='in'/>"
        "<arg type='s' name='StartupId' direction='in'/></method>"
        "<method name='ShowFolders'><arg type='as' name='URIs' direction='in'/>"
        "<arg type='s' name='StartupId' direction='in'/></method>"
        "</interface></node>";

    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
    {
        const gchar** uris = nullptr;
        const gchar* startupId = nullptr;
        // Only the array itself is allocated here; the strings still belong to parameters. They
        // are therefore copied into the Call, and g_free releases the array alone.
        g_variant_get(parameters, "(^a&s&s)", &uris, &startupId);
        Call call{method, {}, startupId};
        for (auto uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
            call.uris.emplace_back(*uri);
        }
        g_free(uris);
        {
            auto* manager = static_cast<StandInFileSystem*>(self);
            std::lock_guard lock(manager->mutex);
            manager->recorded.push_back(std::move(call));
        }
        // The reply is sent after the call is recorded, so a client that has its answer will find
        // the call in calls(). This also gives up the invocation, which must not be used
        // afterwards.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    void serve(const std::string& address, std::promise<bool>& ready)
    {
        // Must come before the object is registered: GLib delivers method calls to the context
        // that is the thread's default at registration, and this thread runs that context.
        g_main_context_push_thread_default(context);
        // The message bus flag makes the connection introduce itself to the bus, which is needed
        // before it can request a name.
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
        bool owned = false;
        if (connection != nullptr && node != nullptr) {
            static const GDBusInterfaceVTable vtable{onCall, nullptr, nullptr, {}};
            // Registered before the name is requested, so no caller can reach the name while the
            // object is still absent.
            g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1", node->interfaces[0],
                                              &vtable, this, nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, nullptr);
            if (reply != nullptr) {
                guint32 result = 0;
                g_variant_get(reply, "(u)", &result);
                owned = result == 1;  // primary owner
                g_variant_unref(reply);
            }
        }
        // Set on failure too, otherwise the constructor would wait for ever. Without the name the
        // loop is skipped and the thread finishes at once.
        ready.set_value(owned);
        while (owned && !stop) {
            // Blocks until there is a call to dispatch or the destructor wakes the context.
            g_main_context_iteration(context, TRUE);
        }
        if (node != nullptr) {
            g_dbus_node_info_unref(node);
        }
        if (connection != nullptr) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_main_context_pop_thread_default(context);
    }

    std::atomic<bool> stop{false};
    GMainContext* context = g_main_context_new();
    std::thread thread;
    std::mutex mutex;
    std::vector<Call> recorded;
};

class XdgDesktopServicesBusTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running without a bus.
    void SetUp() override { ASSERT_FALSE(bus.address().empty()) << "the bus did not start"; }

    // Each call builds a new object from the bus address and the opener path, so tests share no
    // connection state through it.
    XdgDesktopServices servicesOnBus() const
    {
        return XdgDesktopServices(makeFreedesktopDesktop({.busAddress = bus.address(), .opener = opener.string()}));
    }

    test::TempFolder temp;
    // Declared after temp, so the bus is destroyed before the folder it was given is removed.
    test::PrivateBus bus{temp.path(), DBUS_DAEMON_PATH};
    std::filesystem::path opener = temp.path() / "no-opener";  // a fallback would fail
};

// Plain paths must reach the bus as file URIs, in the order given, with ShowItems for files and
// ShowFolders for a folder.
TEST_F(XdgDesktopServicesBusTest, AsksTheFileManagerToShowTheFilesSelected)
{
    // A local object, so it leaves the bus before the fixture takes the bus down.
    StandInFileSystem fileSystem(bus.address());
    ASSERT_TRUE(fileSystem.ok);

    servicesOnBus().showFiles({"/tmp/logs/korvane.log", "/tmp/logs/korvane-previous.log"});
    EXPECT_TRUE(servicesOnBus().openFolder("/tmp/logs"));

    EXPECT_THAT(fileSystem.calls(),
                ElementsAre(StandInFileSystem::Call{"ShowItems",
                                                     {"file:///tmp/logs/korvane.log",
                                                      "file:///tmp/logs/korvane-previous.log"},
                                                     ""},
                            StandInFileSystem::Call{"ShowFolders", {"file:///tmp/logs"}, ""}));
}

// No StandInFileSystem is created here, so the name has no owner on the private bus.
TEST_F(XdgDesktopServicesBusTest, FallsBackWhenNoFileManagerOwnsTheName)
{
    // The opener is missing too, so the fallback is seen failing.
    EXPECT_FALSE(servicesOnBus().openFolder("/tmp/logs"));
}

} // namespace
} // namespace tarn
