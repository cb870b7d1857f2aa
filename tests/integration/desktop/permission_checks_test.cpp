// The permission checks against a private X server and a private session bus.
#include "platform/linux/permissions/linux_permission_checks.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/private_bus.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"
#include "support/xvfb.h"

namespace tarn {
namespace {

// Runs the permission checks against servers that the tests start and stop themselves, so that
// each expected answer follows from a state the test has set up. Capture and input are tried with
// an Xvfb that is later ended, focus detection with a private session bus on which
// FakeAccessibilityLauncher hands out the address of an accessibility bus. The launcher answers on
// its own thread and main context, so a test can block in check() while its calls are served. Its
// constructor returns once serving is set up or has failed, so no test has to wait for it.
constexpr const char* accessibilityInterfaces = R"(<node>
  <interface name="org.a11y.Bus"><method name="GetAddress"><arg type="s" direction="out"/></method></interface>
  <interface name="org.a11y.Status"><property name="IsEnabled" type="b" access="readwrite"/></interface>
</node>)";

// What the session's bus launcher offers, on a bus of the test's: org.a11y.Bus names
// `answer` as the accessibility bus and keeps the IsEnabled switch. Serves on a thread of its own.
class FakeAccessibilityLauncher {
public:
    FakeAccessibilityLauncher(const std::string& busAddress, std::string answer) : answer(std::move(answer))
    {
        std::promise<bool> ready;
        auto started = ready.get_future();
        // `ready` is a local captured by reference; it lives long enough because get() below
        // returns only after serve() has set it. That wait also makes `context` and `loop`, which
        // serve() fills in, visible to the destructor.
        thread = std::thread([this, busAddress, &ready] { serve(busAddress, ready); });
        running = started.get();
        if (!running) {
            ADD_FAILURE() << "the fake accessibility launcher did not start";
        }
    }
    ~FakeAccessibilityLauncher()
    {
        if (running) {
            // The serving thread owns the context, so quit is queued there and runs once the loop
            // does. A destructor that comes before g_main_loop_run was reached therefore still
            // ends the loop. After a failed start serve() frees the loop by itself, hence the
            // check.
            g_main_context_invoke(context, &FakeAccessibilityLauncher::quit, loop);
        }
        // Needed after a failed start too, since destroying a std::thread that was not joined ends
        // the program.
        thread.join();
    }

    bool enabled() const { return isEnabled.load(); }

private:
    void serve(const std::string& busAddress, std::promise<bool>& ready)
    {
        context = g_main_context_new();
        loop = g_main_loop_new(context, FALSE);
        // GDBus delivers calls for an object in the context that was the thread's default when the
        // object was registered, so this must come before the registration. Otherwise the calls
        // would go to the global context, which this thread does not run.
        g_main_context_push_thread_default(context);
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            busAddress.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(accessibilityInterfaces, nullptr);
        bool ok = connection != nullptr && node != nullptr;
        if (ok) {
            static const GDBusInterfaceVTable vtable{&FakeAccessibilityLauncher::call, &FakeAccessibilityLauncher::get,
                                                     &FakeAccessibilityLauncher::set, {}};
            // One registration for each interface in the XML above, so the bound must match their
            // number. One vtable serves both, as org.a11y.Bus has only a method and
            // org.a11y.Status only a property.
            for (int i = 0; i < 2; ++i) {
                ok = ok && g_dbus_connection_register_object(connection, "/org/a11y/bus", node->interfaces[i], &vtable,
                                                             this, nullptr, nullptr) != 0;
            }
            // The name is requested after the objects are registered, so whoever finds
            // org.a11y.Bus finds them too. Calls that arrive before the loop runs wait in the
            // context.
            GVariant* owned = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.a11y.Bus", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
            ok = ok && owned != nullptr;
            if (owned != nullptr) {
                g_variant_unref(owned);
            }
        }
        ready.set_value(ok);
        if (ok) {
            g_main_loop_run(loop);
        }
        if (connection != nullptr) {
            // Closing the connection makes the bus release org.a11y.Bus, so that the next launcher
            // on the same bus can take it.
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        if (node != nullptr) {
            g_dbus_node_info_unref(node);
        }
        g_main_context_pop_thread_default(context);
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    static gboolean quit(gpointer loop)
    {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }
    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                     GDBusMethodInvocation* invocation, gpointer self)
    {
        if (std::string_view(method) == "GetAddress") {
            const auto& answer = static_cast<FakeAccessibilityLauncher*>(self)->answer;
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", answer.c_str()));
        }
    }
    static GVariant* get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                         gpointer self)
    {
        return g_variant_new_boolean(static_cast<FakeAccessibilityLauncher*>(self)->isEnabled.load());
    }
    // GDBus checks the type against the XML before it calls this, so the value is a boolean.
    static gboolean set(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* value,
                        GError**, gpointer self)
    {
        static_cast<FakeAccessibilityLauncher*>(self)->isEnabled = g_variant_get_boolean(value) != FALSE;
        return TRUE;
    }

    std::string answer;
    // Written by set() on the serving thread and read by enabled() on the test's thread, hence
    // atomic.
    std::atomic<bool> isEnabled{false};
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    bool running = false;
    std::thread thread;
};

// Gives the session type and an empty Wayland display explicitly, so that the desktop the tests
// run on does not decide them.
LinuxPermissionOptions withoutWayland(std::string display, std::string sessionBus = {})
{
    return {.display = std::move(display),
            .accessibility = {.sessionBus = std::move(sessionBus)},
            .sessionType = "x11",
            .waylandDisplay = ""};
}

TEST(LinuxPermissionChecksTest, CaptureAndInputFollowTheXDisplay)
{
    // A display number of its own: Xvfb servers of tests running beside this one take the lowest
    // free numbers, and one of them could answer on a number this server gave up.
    const std::string display = ":4093";
    // The socket an X server opens for display :4093; this number and the one in `display` must
    // change together.
    const std::filesystem::path socket = "/tmp/.X11-unix/X4093";
    test::ChildProcess::Options options;
    options.errors = test::ChildProcess::Errors::toOutput;
    options.noInput = true;
    test::ChildProcess server("Xvfb", {display, "-screen", "0", "640x480x24", "-noreset", "-nolisten", "tcp"},
                              options);
    // Waits at most 200 times 25 ms, five seconds, for the server to open its socket.
    for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(std::filesystem::exists(socket)) << server.transcript();
    auto checks = makeLinuxPermissionChecks(withoutWayland(display));
    PermissionState state = checks->check();
    EXPECT_TRUE(state.screenCapture);
    EXPECT_TRUE(state.input);
    EXPECT_FALSE(state.waylandSession);

    ASSERT_TRUE(server.stop(SIGTERM));
    // The same object is asked again, so an answer kept from the first check would show up here as
    // a wrong true.
    state = checks->check();
    EXPECT_FALSE(state.screenCapture) << "the server is gone";
    EXPECT_FALSE(state.input);
    state = makeLinuxPermissionChecks(withoutWayland(":4095"))->check();
    EXPECT_FALSE(state.screenCapture) << "a display that does not exist";
    EXPECT_FALSE(state.input);
}

TEST(LinuxPermissionChecksTest, FocusDetectionNeedsTheAccessibilityBusToAnswer)
{
    test::TempFolder folder("tarn-a11y");
    std::filesystem::create_directories(folder / "session");
    std::filesystem::create_directories(folder / "a11y");
    test::PrivateBus session(folder / "session");
    test::PrivateBus accessibility(folder / "a11y");
    ASSERT_FALSE(session.address().empty());
    ASSERT_FALSE(accessibility.address().empty());
    {
        test::ScopedEnvironment noBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        EXPECT_FALSE(makeLinuxPermissionChecks(withoutWayland(":4095"))->check().focusDetection) << "no session bus";
    }
    // This one object has to answer false, false, true and false again as the buses change around
    // it, so each check() must look afresh.
    auto checks = makeLinuxPermissionChecks(withoutWayland(":4095", session.address()));
    EXPECT_FALSE(checks->check().focusDetection) << "nobody names an accessibility bus";
    {
        // Lives only in this block, so that its bus name is given up before the next launcher asks
        // for it.
        FakeAccessibilityLauncher launcher(session.address(), "unix:path=" + (folder / "nothing-here").string());
        EXPECT_FALSE(checks->check().focusDetection) << "the named bus is not there";
    }
    FakeAccessibilityLauncher launcher(session.address(), accessibility.address());
    EXPECT_TRUE(checks->check().focusDetection);
    accessibility.stop();
    EXPECT_FALSE(checks->check().focusDetection) << "the accessibility bus went away";
}

TEST(LinuxPermissionChecksTest, RequestingAccessibilityTurnsTheSessionsSwitchOn)
{
    test::TempFolder folder("tarn-a11y");
    test::PrivateBus session(folder.path());
    ASSERT_FALSE(session.address().empty());
    FakeAccessibilityLauncher launcher(session.address(), session.address());
    auto checks = makeLinuxPermissionChecks(withoutWayland(":4095", session.address()));
    EXPECT_FALSE(launcher.enabled());
    checks->requestAccessibility();
    // Read without waiting, so requestAccessibility() must have finished the write by the time it
    // returns.
    EXPECT_TRUE(launcher.enabled());
}

TEST(LinuxPermissionChecksTest, AWaylandSessionIsToldFromTheEnvironment)
{
    auto wayland = makeLinuxPermissionChecks(
        {.display = ":4095", .sessionType = "wayland", .waylandDisplay = std::string()});
    EXPECT_TRUE(wayland->check().waylandSession);
    // The opposite case: the options leave both values out, the type says x11, and only
    // WAYLAND_DISPLAY points to Wayland.
    test::ScopedEnvironment type("XDG_SESSION_TYPE", "x11");
    test::ScopedEnvironment display("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_TRUE(makeLinuxPermissionChecks({.display = ":4095"})->check().waylandSession) << "XWayland under X11 type";
}

} // namespace
} // namespace tarn
