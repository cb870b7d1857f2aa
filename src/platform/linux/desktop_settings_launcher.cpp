/*
 * Opens a desktop's settings panel by starting an external program. The current desktop's name
 * selects a list of candidate commands, fallbacks are appended, and the first candidate that the
 * lookup finds becomes the command. Choosing depends only on the SettingsLookup passed in; the
 * class at the end fills that from its options or the environment and starts the result detached.
 */
#include "platform/linux/desktop_settings_launcher.h"

#include <array>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "platform/linux/detached_process.h"
#include "platform/linux/xdg_autostart.h"

namespace tarn {

namespace {

// One way of opening a panel: a program and its arguments.
struct Candidate {
    // Views, not copies: they point at literals or into the SettingsLookup, so a Candidate must
    // not outlive the lookup it was made from.
    std::string_view program;
    std::vector<std::string_view> arguments;
};

using Candidates = std::vector<Candidate>;

// Within a list, earlier candidates are preferred. An empty list means the desktop has no program
// of its own for that panel.
struct DesktopPanels {
    std::string_view name; // as XDG_CURRENT_DESKTOP spells it
    Candidates displays;
    Candidates accessibility;
    Candidates autostart;
};

const std::vector<DesktopPanels>& knownDesktops()
{
    // Built once and kept for the life of the process, which is why desktopOf may return pointers
    // into it.
    static const std::vector<DesktopPanels> desktops{
        {"GNOME",
         {{"gnome-control-center", {"display"}}},
         {{"gnome-control-center", {"universal-access"}}},
         {{"gnome-session-properties", {}}}},
        {"KDE",
         {{"systemsettings", {"kcm_kscreen"}}, {"systemsettings5", {"kcm_kscreen"}}},
         {{"systemsettings", {"kcm_access"}}, {"systemsettings5", {"kcm_access"}}},
         {{"systemsettings", {"kcm_autostart"}}, {"systemsettings5", {"kcm_autostart"}}}},
        {"XFCE",
         {{"xfce4-display-settings", {}}},
         {{"xfce4-accessibility-settings", {}}},
         {{"xfce4-session-settings", {}}}},
        {"MATE",
         {{"mate-display-properties", {}}},
         {{"mate-at-properties", {}}},
         {{"mate-session-properties", {}}}},
        {"X-Cinnamon",
         {{"cinnamon-settings", {"display"}}},
         {{"cinnamon-settings", {"universal-access"}}},
         {{"cinnamon-settings", {"startup"}}}},
        {"LXQt", {{"lxqt-config-monitor", {}}}, {}, {{"lxqt-config-session", {}}}},
    };
    return desktops;
}

const DesktopPanels* desktopOf(std::string_view currentDesktop)
{
    // Tries the names from left to right, with exact case: "ubuntu:GNOME" finds nothing for
    // "ubuntu" and then returns GNOME. An empty list or one with no known name gives null.
    while (!currentDesktop.empty()) {
        const auto colon = currentDesktop.find(':');
        const std::string_view name = currentDesktop.substr(0, colon);
        for (const auto& desktop : knownDesktops()) {
            if (desktop.name == name) {
                return &desktop;
            }
        }
        currentDesktop = colon == std::string_view::npos ? std::string_view() : currentDesktop.substr(colon + 1);
    }
    return nullptr;
}

// Copies the desktop's list before adding to it, so the shared table stays unchanged. A null
// desktop leaves just the fallbacks.
Candidates candidatesFor(SettingsPanel panel, const DesktopPanels* desktop, const SettingsLookup& lookup)
{
    Candidates candidates;
    switch (panel) {
    case SettingsPanel::displays:
        if (desktop != nullptr) {
            candidates = desktop->displays;
        }
        candidates.push_back({"arandr", {}});
        break;
    case SettingsPanel::accessibility:
        if (desktop != nullptr) {
            candidates = desktop->accessibility;
        }
        break;
    case SettingsPanel::autostart:
        if (desktop != nullptr) {
            candidates = desktop->autostart;
        }
        // Without a folder there is nothing for xdg-open to show, so the fallback is left out.
        if (!lookup.autostartFolder.empty()) {
            // The view points into the lookup's own path, which the caller keeps alive until the
            // command has been built.
            candidates.push_back({"xdg-open", {lookup.autostartFolder.c_str()}});
        }
        break;
    case SettingsPanel::screenCapture:
        break;
    }
    return candidates;
}

class LinuxDesktopSettings final : public DesktopSettings {
public:
    explicit LinuxDesktopSettings(LinuxDesktopSettingsOptions options) : options(std::move(options)) {}

    bool open(SettingsPanel panel) override
    {
        // Must outlive `lookup`, whose find function captures it by reference. An option set to an
        // empty string still counts as set and keeps the environment out.
        const std::string searchPath = options.searchPath ? *options.searchPath : environment("PATH");
        // Made afresh at each open, so a program installed since the last call is found.
        const SettingsLookup lookup{
            .currentDesktop = options.currentDesktop ? *options.currentDesktop : environment("XDG_CURRENT_DESKTOP"),
            .find = [&searchPath](std::string_view program) { return findOnPath(program, searchPath); },
            .autostartFolder = options.autostartFolder.empty() ? autostartFolder({}) : options.autostartFolder};
        const auto command = settingsCommand(panel, lookup);
        if (!command) {
            return false;
        }
        if (panel == SettingsPanel::autostart) {
            // The file browser cannot show a folder that is not there yet.
            std::error_code ignored;
            // A failure here is ignored on purpose: the program is started anyway, and its start
            // decides the result.
            std::filesystem::create_directories(lookup.autostartFolder, ignored);
        }
        return startDetached(*command);
    }

private:
    static std::string environment(const char* name)
    {
        const char* value = std::getenv(name);
        // An unset variable reads as empty, since a string cannot be built from null.
        return value != nullptr ? value : "";
    }

    LinuxDesktopSettingsOptions options;
};

} // namespace

std::optional<std::vector<std::string>> settingsCommand(SettingsPanel panel, const SettingsLookup& lookup)
{
    // On KDE with just systemsettings5 installed, the accessibility panel skips systemsettings and
    // yields the full path of systemsettings5 followed by kcm_access.
    for (const Candidate& candidate : candidatesFor(panel, desktopOf(lookup.currentDesktop), lookup)) {
        if (const auto program = lookup.find(candidate.program)) {
            // The full path matters: startDetached refuses a program that does not begin with '/'.
            std::vector<std::string> command{program->string()};
            // Turns the views into strings, so the command stays valid after the candidates are
            // gone.
            command.insert(command.end(), candidate.arguments.begin(), candidate.arguments.end());
            return command;
        }
    }
    return std::nullopt;
}

std::shared_ptr<DesktopSettings> makeLinuxDesktopSettings(LinuxDesktopSettingsOptions options)
{
    return std::make_shared<LinuxDesktopSettings>(std::move(options));
}

} // namespace tarn
