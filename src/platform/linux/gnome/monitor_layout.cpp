/*
 * Turns a display state into an editable list of monitors with positions and scales, and sends
 * such a list to Mutter as one complete configuration. Callers start from layoutOf(), change
 * entries directly or through placeBeside(), and hand the list to applyLayout() with the serial of
 * the state it came from. Until then the edits touch only the list.
 */
#include "platform/linux/gnome/monitor_layout.h"

#include <algorithm>
#include <cmath>

#include "platform/linux/gnome/mutter_names.h"

namespace tarn::gnome {

namespace {

constexpr std::uint32_t temporaryMethod = 1;

} // namespace

std::vector<PlacedMonitor> layoutOf(const MutterDisplayState& state)
{
    std::vector<PlacedMonitor> layout;
    for (const auto& monitor : state.monitors) {
        layout.push_back({monitor, monitor.x, monitor.y, monitor.scale});
    }
    return layout;
}

void placeBeside(std::vector<PlacedMonitor>& layout, const std::string& connector, double scale,
                 std::optional<DisplayPoint> origin, bool logicalLayout)
{
    const auto target = std::find_if(layout.begin(), layout.end(),
                                     [&](const PlacedMonitor& placed) { return placed.monitor.connector == connector; });
    // An unknown connector leaves the layout as it was.
    if (target == layout.end()) {
        return;
    }
    target->scale = scale;
    if (origin) {
        target->x = static_cast<int>(std::lround(origin->x));
        target->y = static_cast<int>(std::lround(origin->y));
        return;
    }
    // These starting values put a monitor that has no neighbours at 0,0, and keep the top at 0
    // when none of the others is primary.
    int right = 0;
    int top = 0;
    for (const auto& placed : layout) {
        if (placed.monitor.connector == connector) {
            continue;
        }
        // Measured on a copy with the planned scale, which may differ from the scale in the
        // monitor's own state. Neighbours spanning 0 to 1920 and 1920 to 3200 give a right edge of
        // 3200.
        MutterMonitor at = placed.monitor;
        at.scale = placed.scale;
        right = std::max(right, placed.x + at.logicalBounds(logicalLayout).width);
        if (placed.monitor.primary) {
            top = placed.y;
        }
    }
    target->x = right;
    target->y = top;
}

// Returns a floating variant. Adding or embedding a builder ends it, so each monitor needs a fresh
// inner one.
GVariant* applyParameters(std::uint32_t serial, const std::vector<PlacedMonitor>& layout)
{
    GVariantBuilder logical;
    g_variant_builder_init(&logical, G_VARIANT_TYPE("a(iiduba(ssa{sv}))"));
    for (const auto& placed : layout) {
        GVariantBuilder monitors;
        g_variant_builder_init(&monitors, G_VARIANT_TYPE("a(ssa{sv})"));
        g_variant_builder_add(&monitors, "(ss@a{sv})", placed.monitor.connector.c_str(), placed.monitor.modeID.c_str(),
                              g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
        g_variant_builder_add(&logical, "(iiduba(ssa{sv}))", placed.x, placed.y, placed.scale,
                              placed.monitor.transform, placed.monitor.primary ? TRUE : FALSE, &monitors);
    }
    return g_variant_new("(uua(iiduba(ssa{sv}))@a{sv})", serial, temporaryMethod, &logical,
                         g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
}

tl::expected<void, std::string> applyLayout(DBusThread& dbus, std::uint32_t serial,
                                            const std::vector<PlacedMonitor>& layout)
{
    auto reply = dbus.call(mutter::displayConfigName, mutter::displayConfigPath, mutter::displayConfigInterface,
                           "ApplyMonitorsConfig", applyParameters(serial, layout), nullptr);
    if (!reply) {
        return tl::make_unexpected(reply.error());
    }
    return {};
}

} // namespace tarn::gnome
