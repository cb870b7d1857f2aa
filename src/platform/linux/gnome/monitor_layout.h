#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "platform/linux/gnome/dbus_thread.h"
#include "platform/linux/gnome/display_state.h"
#include "platform/virtual_display.h"

namespace tarn::gnome {

// One monitor of an arrangement to give Mutter: where it goes and at which scale.
struct PlacedMonitor {
    MutterMonitor monitor; // connector, mode, transform and primary as they are
    int x = 0;
    int y = 0;
    double scale = 1;
};

// The arrangement as it stands.
std::vector<PlacedMonitor> layoutOf(const MutterDisplayState& state);

// Gives `connector` `scale` and puts it at `origin`, which counts from the primary monitor's
// top-left corner, or else right of the rightmost monitor, level with the primary one's top.
// Mutter takes only arrangements whose monitors each touch another, overlap none and start at
// (0, 0): a place that touches no monitor or overlaps one becomes the nearest place that touches
// one and overlaps none, and then the whole arrangement moves to start at (0, 0).
void placeBeside(std::vector<PlacedMonitor>& layout, const std::string& connector, double scale,
                 std::optional<DisplayPoint> origin, bool logicalLayout = true);

// Where `connector` sits, counted from the primary monitor's top-left corner (as origins are
// given to placeBeside); none when it is not in `layout`.
std::optional<DisplayPoint> originOf(const std::vector<PlacedMonitor>& layout, const std::string& connector);

// The parameters of ApplyMonitorsConfig for `layout`, applied for this session only ("temporary":
// the user's saved monitor settings stay as they are).
GVariant* applyParameters(std::uint32_t serial, const std::vector<PlacedMonitor>& layout);

// Asks Mutter to apply `layout`; fails with its reason (a stale serial, monitors apart or overlapping).
tl::expected<void, std::string> applyLayout(DBusThread& dbus, std::uint32_t serial,
                                            const std::vector<PlacedMonitor>& layout);

} // namespace tarn::gnome
