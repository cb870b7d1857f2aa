#pragma once

#include <filesystem>
#include <memory>

#include "platform/desktop_settings.h"
#include "platform/login_items.h"

namespace tarn {

// Starting at login on a freedesktop.org desktop: the autostart entry
// $XDG_CONFIG_HOME/autostart/tarn-display.desktop (~/.config when XDG_CONFIG_HOME is unset or not
// absolute), which every desktop session that follows the autostart convention starts at login.
//
// How the entry reads as a status:
//   no entry, and this program's executable is known          → notRegistered
//   an entry with Hidden=true or X-GNOME-Autostart-enabled=false
//     (how the desktops' own settings switch an entry off)      → notRegistered
//   an entry whose Exec starts a program that exists            → enabled
//   an entry whose program is gone, an entry that is not a
//     plain file (a link, say), or no entry and no known
//     executable of our own                                     → notFound
// Nothing on Linux waits for the user's approval, so requiresApproval never comes.
//
// registerItem writes the entry whole to a temporary file beside it and renames it into place,
// so a link planted under the entry's name is replaced, never written through. unregisterItem
// removes the entry (or the link). Both fail with a sentence naming the path when the folder
// cannot be written.
struct XdgAutostartOptions {
    // Empty: $XDG_CONFIG_HOME, else ~/.config.
    std::filesystem::path configHome;
    // The program the entry starts. Empty: /usr/bin/tarn-display when that is this program, else
    // the file /proc/self/exe names.
    std::filesystem::path executable;
    // Where openSettings goes (its autostart panel); none means there are no settings to open.
    std::shared_ptr<DesktopSettings> settings;
};

std::unique_ptr<LoginItems> makeXdgAutostartLoginItems(XdgAutostartOptions options = {});

// The entry's file name inside the autostart folder.
inline constexpr const char* autostartEntryName = "tarn-display.desktop";

// The autostart folder of these options: <config home>/autostart.
std::filesystem::path autostartFolder(const XdgAutostartOptions& options);

} // namespace tarn
