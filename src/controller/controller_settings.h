#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "platform/preferences_store.h"
#include "protocol/capture_mode.h"
#include "protocol/stream_quality.h"

namespace tarn {

// The keys the controller reads and writes in the program's preferences.
namespace PreferenceKeys {
inline constexpr std::string_view host = "host";
inline constexpr std::string_view port = "port";
inline constexpr std::string_view mode = "mode";
inline constexpr std::string_view quality = "quality";
inline constexpr std::string_view usbDisabled = "usbDisabled";
inline constexpr std::string_view wifiRemembered = "wifiRemembered";
inline constexpr std::string_view installIDByUDID = "installIDByUDID";
inline constexpr std::string_view autostart = "autostart";
inline constexpr std::string_view browserReceivers = "browserReceivers";
inline constexpr std::string_view browserPort = "browserPort";
} // namespace PreferenceKeys

// What the controller reads once, when it is made. Nothing fails: an absent or unusable value
// gives the default ("127.0.0.1", "9000", extend, best, empty sets and map, autostart on).
struct ControllerSettings {
    std::string host = "127.0.0.1";
    std::string port = "9000";
    CaptureMode mode = CaptureMode::extend;
    StreamQuality quality = StreamQuality::best;
    std::set<std::string> usbDisabled;     // target keys the automatic pass leaves alone
    std::set<std::string> wifiRemembered;  // target keys the automatic pass may connect
    std::map<std::string, std::string> installIDByUDID; // cable UDID → the install ID seen on it
    bool autoConnectEnabled = true;
    bool browserReceivers = false;
    std::uint16_t browserPort = 0; // 0: none chosen yet (the first start picks one and keeps it)

    static ControllerSettings read(const PreferencesStore& store);
};

// The writes, each of the whole value under its key.
void saveMode(PreferencesStore& store, CaptureMode mode);
void saveQuality(PreferencesStore& store, StreamQuality quality);
void saveKeySet(PreferencesStore& store, std::string_view key, const std::set<std::string>& keys);
void saveBrowserReceivers(PreferencesStore& store, bool enabled, std::uint16_t port);
void saveInstallIDs(PreferencesStore& store, const std::map<std::string, std::string>& installIDByUDID);

} // namespace tarn
