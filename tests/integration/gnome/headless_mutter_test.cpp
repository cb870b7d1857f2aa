// The headless GNOME desktop the Wayland tests run against: it comes up with Mutter's services on
// its private bus and no X display for its programs, and goes away completely.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>

#include "support/child_process.h"
#include "support/headless_mutter.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::HeadlessMutter;

bool nameOnBus(const HeadlessMutter& desktop, const std::string& name)
{
    ChildProcess call("gdbus",
                      {"call", "--address", desktop.busAddress(), "--dest", "org.freedesktop.DBus", "--object-path",
                       "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name},
                      ChildProcess::Options{.errors = ChildProcess::Errors::toOutput, .noInput = true});
    return call.waitForExit(20s) == 0 && call.waitForPrefix("(true,", 1s).has_value();
}

TEST(HeadlessMutterTest, OffersMutterServicesToProgramsWithoutAnXDisplayAndEndsThem)
{
    HeadlessMutter desktop;
    ASSERT_TRUE(desktop.ready()) << desktop.failure();
    for (const char* name : {"org.gnome.Mutter.ScreenCast", "org.gnome.Mutter.RemoteDesktop",
                             "org.gnome.Mutter.DisplayConfig"}) {
        EXPECT_TRUE(nameOnBus(desktop, name)) << name;
    }
    EXPECT_TRUE(std::filesystem::exists(desktop.runtimeDirectory() / desktop.waylandDisplay()));

    // A program on it sees the session and no X display, whatever the test's own environment has.
    ChildProcess env("env", {}, desktop.childOptions({.noInput = true}));
    ASSERT_EQ(env.waitForExit(10s), 0);
    const auto& lines = env.lines();
    const auto has = [&](const std::string& entry) { return std::find(lines.begin(), lines.end(), entry) != lines.end(); };
    EXPECT_TRUE(has("XDG_SESSION_TYPE=wayland"));
    EXPECT_TRUE(has("WAYLAND_DISPLAY=" + desktop.waylandDisplay()));
    EXPECT_TRUE(has("DBUS_SESSION_BUS_ADDRESS=" + desktop.busAddress()));
    EXPECT_TRUE(has("XDG_RUNTIME_DIR=" + desktop.runtimeDirectory().string()));
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("DISPLAY="); }));

    const pid_t mutter = desktop.mutterProcessId();
    EXPECT_TRUE(desktop.stop()) << desktop.transcript();
    EXPECT_NE(::kill(mutter, 0), 0) << "Mutter still runs";
}

} // namespace
} // namespace tarn
