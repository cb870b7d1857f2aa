#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glib.h>
#include <tl/expected.hpp>

#include "platform/focused_input.h"

namespace tarn::gnome {

// One monitor that Mutter shows now, as its DisplayConfig service describes it.
struct MutterMonitor {
    std::uint32_t displayID = 0; // this program's name for it: see displayIDFor
    std::string connector;       // "Meta-0", "HDMI-1"
    std::string displayName;     // for people; may be empty
    std::string modeID;          // the current mode's name, as ApplyMonitorsConfig takes it
    int width = 0;               // the current mode, in pixels
    int height = 0;
    double refreshRate = 0;
    // Where it sits on the desktop, in the desktop's logical coordinates, and its scale.
    int x = 0;
    int y = 0;
    double scale = 1;
    std::uint32_t transform = 0; // 0 normal, 1–3 rotated by 90° steps, 4–7 flipped
    bool primary = false;

    // The rectangle it covers on the desktop, in logical pixels.
    DesktopRect logicalBounds(bool logicalLayout) const;
    bool operator==(const MutterMonitor&) const = default;
};

// What GetCurrentState says: the monitors that show a picture now, in Mutter's order.
struct MutterDisplayState {
    std::uint32_t serial = 0;
    // True when logical monitors are sized in logical pixels (a scale-2 monitor of 2000 pixels
    // covers 1000), false when in physical pixels.
    bool logicalLayout = true;
    std::vector<MutterMonitor> monitors;

    const MutterMonitor* find(std::uint32_t displayID) const;
    const MutterMonitor* findConnector(const std::string& connector) const;
    // The primary monitor, else the first; null when there is none.
    const MutterMonitor* primary() const;
    DesktopRect bounds(const MutterMonitor& monitor) const { return monitor.logicalBounds(logicalLayout); }
};

// The reply of org.gnome.Mutter.DisplayConfig.GetCurrentState, of any origin: a reply of another
// type, values out of range or a monitor without a current mode are refused or left out, never
// trusted. Monitors that are off (in no logical monitor, or without a current mode) are left out.
tl::expected<MutterDisplayState, std::string> parseCurrentState(GVariant* reply);

// A monitor's identifier: a hash of its connector name, the same in every process and for as
// long as the connector exists, never 0. Within one state, a clash takes the next free number.
std::uint32_t displayIDFor(const std::string& connector);

} // namespace tarn::gnome
