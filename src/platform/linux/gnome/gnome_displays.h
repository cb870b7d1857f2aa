#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "platform/linux/gnome/display_config.h"

namespace tarn::gnome {

// Mutter's monitors as the backends ask for them many times a second: read once, and again only
// after Mutter said they changed (MonitorsChanged). Thread-safe.
class GnomeDisplays {
public:
    static tl::expected<std::shared_ptr<GnomeDisplays>, std::string> make(std::shared_ptr<DisplayConfig> config);

    // The monitors now, or why they cannot be read.
    tl::expected<MutterDisplayState, std::string> state();
    // A monitor's logical rectangle on the desktop; empty when it is gone.
    DesktopRect bounds(std::uint32_t displayID);

    const std::shared_ptr<DisplayConfig>& config() const { return displayConfig; }

    explicit GnomeDisplays(std::shared_ptr<DisplayConfig> config) : displayConfig(std::move(config)) {}

private:
    std::shared_ptr<DisplayConfig> displayConfig;
    std::unique_ptr<SignalSubscription> changes;
    std::mutex mutex;
    std::optional<MutterDisplayState> cached; // none: read again
    std::uint64_t changeCount = 0;
};

} // namespace tarn::gnome
