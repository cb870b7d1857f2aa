#include "controller/controller_settings.h"

#include <vector>

#include "controller/connection_target.h"

namespace tarn {

namespace {

// The array becomes a set, so order and duplicates are lost: "a", "b", "a" gives {a, b}.
std::set<std::string> keySet(const PreferencesStore& store, std::string_view key)
{
    auto stored = store.textArray(key);
    if (!stored) {
        return {};
    }
    return {stored->begin(), stored->end()};
}

} // namespace

ControllerSettings ControllerSettings::read(const PreferencesStore& store)
{
    ControllerSettings settings;
    if (auto host = store.text(PreferenceKeys::host)) {
        settings.host = *host;
    }
    if (auto port = store.text(PreferenceKeys::port)) {
        settings.port = *port;
    }
    if (auto mode = store.text(PreferenceKeys::mode)) {
        settings.mode = captureModeFromText(*mode).value_or(CaptureMode::extend);
    }
    if (auto quality = store.text(PreferenceKeys::quality)) {
        settings.quality = streamQualityFromText(*quality).value_or(StreamQuality::best);
    }
    settings.usbDisabled = keySet(store, PreferenceKeys::usbDisabled);
    settings.wifiRemembered = keySet(store, PreferenceKeys::wifiRemembered);
    // A map with any value that is not a text reads as absent, hence empty.
    settings.installIDByUDID = store.textDictionary(PreferenceKeys::installIDByUDID).value_or(
        std::map<std::string, std::string>{});
    // Present but not readable as a boolean (an array, say) reads as false, as absent reads as true.
    if (store.contains(PreferenceKeys::autostart)) {
        settings.autoConnectEnabled = store.boolean(PreferenceKeys::autostart).value_or(false);
    }
    settings.browserReceivers = store.boolean(PreferenceKeys::browserReceivers).value_or(false);
    if (auto port = store.text(PreferenceKeys::browserPort)) {
        settings.browserPort = parsePort(*port).value_or(0);
    }
    return settings;
}

void saveMode(PreferencesStore& store, CaptureMode mode)
{
    store.setText(PreferenceKeys::mode, text(mode));
}

void saveQuality(PreferencesStore& store, StreamQuality quality)
{
    store.setText(PreferenceKeys::quality, text(quality));
}

// Replaces the whole array, so the caller must pass the complete set and not just the changed key.
void saveKeySet(PreferencesStore& store, std::string_view key, const std::set<std::string>& keys)
{
    store.setTextArray(key, std::vector<std::string>(keys.begin(), keys.end()));
}

void saveBrowserReceivers(PreferencesStore& store, bool enabled, std::uint16_t port)
{
    store.setBoolean(PreferenceKeys::browserReceivers, enabled);
    if (port != 0) {
        store.setText(PreferenceKeys::browserPort, std::to_string(port));
    }
}

void saveInstallIDs(PreferencesStore& store, const std::map<std::string, std::string>& installIDByUDID)
{
    store.setTextDictionary(PreferenceKeys::installIDByUDID, installIDByUDID);
}

} // namespace tarn
