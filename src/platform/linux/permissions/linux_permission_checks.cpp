/*
 * Reports which desktop permissions work by probing the session at each check. A check first
 * decides between Wayland and X11, then asks Mutter's services or the X display about capture and
 * input; focus detection asks the accessibility bus in both cases. This class keeps no results, so
 * the next check asks again.
 */
#include "platform/linux/permissions/linux_permission_checks.h"

#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/linux/gnome/gnome_screen_access.h"
#include "platform/linux/x11/x11_screen_access.h"
#include "platform/linux/x11/xtest_presence.h"

namespace tarn {

namespace {

class LinuxPermissionChecks final : public PermissionChecks {
public:
    // The parameter is moved from before `screen` is made, so the display name has to be read
    // through `this->`.
    explicit LinuxPermissionChecks(LinuxPermissionOptions options)
        : options(std::move(options)), screen(makeX11ScreenAccess(this->options.display))
    {
    }

    PermissionState check() override
    {
        if (wayland()) {
            // Only Mutter's screen casts and remote desktop reach a Wayland desktop; XWayland
            // holds X clients alone, so the X display says nothing here.
            const std::string& bus = options.accessibility.sessionBus;
            return {.screenCapture = mutterScreenCastReachable(bus),
                    .input = mutterRemoteDesktopReachable(bus),
                    .focusDetection = accessibilityBusReachable(options.accessibility),
                    .waylandSession = true};
        }
        return {.screenCapture = screen->preflightScreenCapture(),
                .input = xtestAvailable(options.display),
                .focusDetection = accessibilityBusReachable(options.accessibility),
                .waylandSession = false};
    }

    void requestAccessibility() override { enableAccessibility(options.accessibility); }

private:
    // An option that is set, even to an empty string, hides the process's variable.
    bool wayland() const
    {
        const char* type = options.sessionType ? options.sessionType->c_str() : std::getenv("XDG_SESSION_TYPE");
        const char* display =
            options.waylandDisplay ? options.waylandDisplay->c_str() : std::getenv("WAYLAND_DISPLAY");
        return isWaylandSession(type, display);
    }

    // Must stay declared before `screen`, whose initialiser reads it: members are initialised in
    // declaration order.
    LinuxPermissionOptions options;
    std::unique_ptr<ScreenAccess> screen;
};

} // namespace

bool isWaylandSession(const char* sessionType, const char* waylandDisplay)
{
    // Either sign is enough: type "x11" with display "wayland-0" counts as Wayland, type "x11"
    // with an empty display does not.
    return (sessionType != nullptr && std::string_view(sessionType) == "wayland") ||
           (waylandDisplay != nullptr && waylandDisplay[0] != '\0');
}

std::shared_ptr<PermissionChecks> makeLinuxPermissionChecks(LinuxPermissionOptions options)
{
    return std::make_shared<LinuxPermissionChecks>(std::move(options));
}

} // namespace tarn
