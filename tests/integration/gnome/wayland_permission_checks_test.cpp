// The permissions panel's checks in a Wayland session: Mutter's services decide screen and input,
// the X display (if any) is not asked.

#include <gtest/gtest.h>

#include "platform/linux/permissions/linux_permission_checks.h"
#include "support/headless_mutter.h"

namespace tarn {
namespace {

TEST(WaylandPermissionChecksTest, ScreenAndInputFollowMuttersServices)
{
    test::HeadlessMutter desktop;
    ASSERT_TRUE(desktop.ready()) << desktop.failure();
    // A display number no server answers: on Wayland the X display must not matter.
    auto checks = makeLinuxPermissionChecks({.display = ":4093",
                                             .accessibility = {.sessionBus = desktop.busAddress()},
                                             .sessionType = "wayland",
                                             .waylandDisplay = desktop.waylandDisplay()});
    const auto gnome = checks->check();
    EXPECT_TRUE(gnome.waylandSession);
    EXPECT_TRUE(gnome.screenCapture);
    EXPECT_TRUE(gnome.input);

    desktop.killMutter();
    const auto gone = checks->check();
    EXPECT_TRUE(gone.waylandSession);
    EXPECT_FALSE(gone.screenCapture);
    EXPECT_FALSE(gone.input);
}

TEST(WaylandPermissionChecksTest, AWaylandSessionWithoutASessionBusHasNeitherScreenNorInput)
{
    auto checks = makeLinuxPermissionChecks({.display = ":4093",
                                             .accessibility = {.sessionBus = "unix:path=/nonexistent/bus"},
                                             .sessionType = "wayland",
                                             .waylandDisplay = std::string("wayland-9")});
    const auto state = checks->check();
    EXPECT_TRUE(state.waylandSession);
    EXPECT_FALSE(state.screenCapture);
    EXPECT_FALSE(state.input);
}

} // namespace
} // namespace tarn
