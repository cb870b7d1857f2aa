#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_settings.h"

namespace tarn {

// The settings programs of the common Linux desktops, chosen by XDG_CURRENT_DESKTOP (a list, the
// first known desktop wins), each started only when it is installed on PATH:
//
//   desktop    displays                      accessibility                    autostart
//   GNOME      gnome-control-center display  gnome-control-center             gnome-session-properties
//                                            universal-access
//   KDE        systemsettings kcm_kscreen    systemsettings kcm_access        systemsettings kcm_autostart
//              (systemsettings5 on older Plasma, for all three)
//   XFCE       xfce4-display-settings        xfce4-accessibility-settings     xfce4-session-settings
//   MATE       mate-display-properties       mate-at-properties               mate-session-properties
//   Cinnamon   cinnamon-settings display     cinnamon-settings                cinnamon-settings startup
//                                            universal-access
//   LXQt       lxqt-config-monitor           —                                lxqt-config-session
//
// Displays fall back to arandr on any desktop; autostart falls back to showing the autostart
// folder with xdg-open. Screen capture has no panel anywhere: on X11 every program that opens the
// display may read it, so there is nothing to grant.
struct SettingsLookup {
    // XDG_CURRENT_DESKTOP, e.g. "ubuntu:GNOME".
    std::string currentDesktop;
    // The full path of an installed program, nothing when it is not installed.
    std::function<std::optional<std::filesystem::path>(std::string_view program)> find;
    std::filesystem::path autostartFolder;
};

// The command (the program's full path, then its arguments) that opens `panel`; nothing when
// this desktop has no such panel.
std::optional<std::vector<std::string>> settingsCommand(SettingsPanel panel, const SettingsLookup& lookup);

struct LinuxDesktopSettingsOptions {
    // Unset: the process's XDG_CURRENT_DESKTOP and PATH.
    std::optional<std::string> currentDesktop;
    std::optional<std::string> searchPath;
    // Empty: the autostart folder of the user's configuration.
    std::filesystem::path autostartFolder;
};

// Starts the command of settingsCommand detached; creates the autostart folder before showing it.
std::shared_ptr<DesktopSettings> makeLinuxDesktopSettings(LinuxDesktopSettingsOptions options = {});

} // namespace tarn
