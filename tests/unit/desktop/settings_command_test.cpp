// Which settings program opens which panel on which desktop.
#include "platform/linux/desktop_settings_launcher.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarn {
namespace {

using Command = std::optional<std::vector<std::string>>;

// One desktop with its installed programs, the panel asked for and the full command expected. An
// empty command means that nothing can open the panel.
struct Case {
    const char* name;
    std::string currentDesktop;
    std::set<std::string> installed;
    SettingsPanel panel;
    Command command;
};

class SettingsCommandTest : public ::testing::TestWithParam<Case> {};

TEST_P(SettingsCommandTest, PicksTheDesktopsOwnProgramWhenInstalled)
{
    const Case& c = GetParam();
    // Everything the choice depends on is passed in: the desktop's name, the search for programs
    // and the autostart folder. The result is therefore the same on whichever machine the test
    // runs.
    const SettingsLookup lookup{
        .currentDesktop = c.currentDesktop,
        .find = [&c](std::string_view program) -> std::optional<std::filesystem::path> {
            // The set is keyed by std::string and has no lookup by string_view, so the name is
            // copied first.
            if (c.installed.contains(std::string(program))) {
                // The expected commands start with this path, which shows that the found location
                // is used and not the bare name.
                return std::filesystem::path("/usr/bin") / program;
            }
            return std::nullopt;
        },
        .autostartFolder = "/home/u/.config/autostart"};
    EXPECT_EQ(settingsCommand(c.panel, lookup), c.command);
}

using P = SettingsPanel;
using V = std::vector<std::string>;

// The desktop value is a colon-separated list: "ubuntu" is skipped to reach GNOME, and of XFCE and
// GNOME the first one wins. For displays, arandr is the fallback, both on an unknown desktop and
// on GNOME without its own program. GNOME opens the autostart folder with xdg-open, whereas KDE
// has a module for it even when xdg-open is there. On an unknown desktop an installed
// gnome-control-center is not used. Screen capture gives no command even with all three programs
// installed.
INSTANTIATE_TEST_SUITE_P(
    Desktops, SettingsCommandTest,
    ::testing::Values(
        Case{"GnomeDisplays", "ubuntu:GNOME", {"gnome-control-center", "arandr"}, P::displays,
             V{"/usr/bin/gnome-control-center", "display"}},
        Case{"GnomeAccessibility", "GNOME", {"gnome-control-center"}, P::accessibility,
             V{"/usr/bin/gnome-control-center", "universal-access"}},
        Case{"GnomeAutostartFolder", "GNOME", {"gnome-control-center", "xdg-open"}, P::autostart,
             V{"/usr/bin/xdg-open", "/home/u/.config/autostart"}},
        Case{"GnomeWithoutItsProgramFallsBackToArandr", "GNOME", {"arandr"}, P::displays, V{"/usr/bin/arandr"}},
        Case{"KdeDisplays", "KDE", {"systemsettings"}, P::displays, V{"/usr/bin/systemsettings", "kcm_kscreen"}},
        Case{"OlderKdeAccessibility", "KDE", {"systemsettings5"}, P::accessibility,
             V{"/usr/bin/systemsettings5", "kcm_access"}},
        Case{"KdeAutostart", "KDE", {"systemsettings", "xdg-open"}, P::autostart,
             V{"/usr/bin/systemsettings", "kcm_autostart"}},
        Case{"XfceDisplays", "XFCE", {"xfce4-display-settings", "arandr"}, P::displays,
             V{"/usr/bin/xfce4-display-settings"}},
        Case{"XfceAccessibility", "XFCE", {"xfce4-accessibility-settings"}, P::accessibility,
             V{"/usr/bin/xfce4-accessibility-settings"}},
        Case{"XfceAutostart", "XFCE", {"xfce4-session-settings"}, P::autostart, V{"/usr/bin/xfce4-session-settings"}},
        Case{"FirstKnownDesktopOfTheListWins", "Unknown:XFCE:GNOME", {"xfce4-display-settings", "gnome-control-center"},
             P::displays, V{"/usr/bin/xfce4-display-settings"}},
        Case{"UnknownDesktopDisplays", "i3", {"arandr"}, P::displays, V{"/usr/bin/arandr"}},
        Case{"UnknownDesktopNoArandr", "", {"gnome-control-center"}, P::displays, std::nullopt},
        Case{"UnknownDesktopAccessibility", "i3", {"gnome-control-center", "xdg-open"}, P::accessibility,
             std::nullopt},
        Case{"NothingInstalledForAutostart", "XFCE", {}, P::autostart, std::nullopt},
        Case{"ScreenCaptureHasNoPanel", "GNOME", {"gnome-control-center", "xdg-open", "arandr"}, P::screenCapture,
             std::nullopt}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

} // namespace
} // namespace tarn
