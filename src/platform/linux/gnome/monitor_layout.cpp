/*
 * Plans where monitors go on the desktop and sends the plan to Mutter. A display state becomes an
 * editable list of placements. One monitor in it is then rescaled and moved, by way of rectangles
 * in desktop coordinates, and the list is packed with the state's serial into a D-Bus call. Apart
 * from that last call, the functions work on their arguments alone and share no state. Positions
 * given and returned as origins count from the primary monitor, so they survive a shift of the
 * whole arrangement.
 */
#include "platform/linux/gnome/monitor_layout.h"

#include <algorithm>
#include <cmath>

#include "platform/linux/gnome/mutter_names.h"

namespace tarn::gnome {

namespace {

constexpr std::uint32_t temporaryMethod = 1;

// The size follows the planned scale, not the one the monitor has now, so the scale is swapped in
// on a copy before the bounds are taken.
DesktopRect rectOf(const PlacedMonitor& placed, bool logicalLayout)
{
    MutterMonitor at = placed.monitor;
    at.scale = placed.scale;
    const DesktopRect size = at.logicalBounds(logicalLayout);
    return {placed.x, placed.y, size.width, size.height};
}

// Strict comparisons let neighbours share an edge: one spanning 0 to 100 and one from 100 on do
// not overlap.
bool overlap(const DesktopRect& a, const DesktopRect& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Whether the two share a stretch of an edge.
bool touch(const DesktopRect& a, const DesktopRect& b)
{
    // Meeting at a corner is not enough: 100x100 squares at (0, 0) and (100, 100) fail the second
    // test, as 100 < 100 is false.
    const bool sideBySide = (a.x + a.width == b.x || b.x + b.width == a.x) && a.y < b.y + b.height && b.y < a.y + a.height;
    const bool stacked = (a.y + a.height == b.y || b.y + b.height == a.y) && a.x < b.x + b.width && b.x < a.x + a.width;
    return sideBySide || stacked;
}

template <typename Layout>
auto findConnector(Layout& layout, const std::string& connector)
{
    return std::find_if(layout.begin(), layout.end(),
                        [&](const PlacedMonitor& placed) { return placed.monitor.connector == connector; });
}

// The monitor that origins count from: the primary one, else the first in the list, passing over
// `besides`; null when there is no other. The pointer is into `layout`, which must not grow while
// it is in use.
const PlacedMonitor* primaryOf(const std::vector<PlacedMonitor>& layout, const std::string& besides)
{
    const PlacedMonitor* first = nullptr;
    for (const auto& placed : layout) {
        if (placed.monitor.connector == besides) {
            continue;
        }
        if (placed.monitor.primary) {
            return &placed;
        }
        first = first != nullptr ? first : &placed;
    }
    return first;
}

// `wanted` where it touches one of the others and overlaps none, else the nearest place that does.
DesktopRect settle(DesktopRect wanted, const std::vector<DesktopRect>& others)
{
    const auto fits = [&](const DesktopRect& r) {
        return std::none_of(others.begin(), others.end(), [&](const DesktopRect& o) { return overlap(r, o); });
    };
    if (others.empty() || (fits(wanted) && std::any_of(others.begin(), others.end(), [&](const DesktopRect& o) {
                               return touch(wanted, o);
                           }))) {
        return wanted;
    }
    std::optional<DesktopRect> best;
    std::int64_t bestDistance = 0;
    for (const DesktopRect& o : others) {
        // Beside each edge, sliding along it no further than still sharing a pixel of it.
        const int y = std::clamp(wanted.y, o.y - wanted.height + 1, o.y + o.height - 1);
        const int x = std::clamp(wanted.x, o.x - wanted.width + 1, o.x + o.width - 1);
        // With a 1920x1080 monitor at (0, 0) and 800x600 wanted at (3000, 200), y stays 200 and x
        // is clamped to 1919. The right side, (1920, 200), is 1080 away and wins.
        for (const DesktopRect& candidate : {DesktopRect{o.x - wanted.width, y, wanted.width, wanted.height},
                                             DesktopRect{o.x + o.width, y, wanted.width, wanted.height},
                                             DesktopRect{x, o.y - wanted.height, wanted.width, wanted.height},
                                             DesktopRect{x, o.y + o.height, wanted.width, wanted.height}}) {
            const std::int64_t dx = candidate.x - wanted.x;
            const std::int64_t dy = candidate.y - wanted.y;
            // Squared in 64 bits, since an offset beyond 46340 would overflow a 32-bit product.
            const std::int64_t distance = dx * dx + dy * dy;
            // On a tie the earlier candidate stays, so the order of monitors and sides decides.
            if (fits(candidate) && (!best || distance < bestDistance)) {
                best = candidate;
                bestDistance = distance;
            }
        }
    }
    return best.value_or(wanted);
}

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
    const auto target = findConnector(layout, connector);
    if (target == layout.end()) {
        return;
    }
    // Must come before rectOf measures the target below, as its size depends on the scale.
    target->scale = scale;
    const PlacedMonitor* primary = primaryOf(layout, connector);
    std::vector<DesktopRect> others;
    int right = 0;
    for (const auto& placed : layout) {
        if (placed.monitor.connector != connector) {
            others.push_back(rectOf(placed, logicalLayout));
            right = std::max(right, others.back().x + others.back().width);
        }
    }
    DesktopRect wanted = rectOf(*target, logicalLayout);
    if (origin && primary != nullptr) {
        // With the primary at x 1920, an origin of -1280.4 rounds to -1280 and gives 640. Without
        // another monitor to count from, the origin is ignored.
        wanted.x = primary->x + static_cast<int>(std::lround(origin->x));
        wanted.y = primary->y + static_cast<int>(std::lround(origin->y));
    } else {
        wanted.x = right;
        wanted.y = primary != nullptr ? primary->y : 0;
    }
    const DesktopRect settled = settle(wanted, others);
    target->x = settled.x;
    target->y = settled.y;
    // All monitors move by the same amount, so edges that touched still do. A target settled at x
    // -1280 ends at 0, and a primary at 0 ends at 1280.
    int left = target->x;
    int top = target->y;
    for (const auto& placed : layout) {
        left = std::min(left, placed.x);
        top = std::min(top, placed.y);
    }
    for (auto& placed : layout) {
        placed.x -= left;
        placed.y -= top;
    }
}

std::optional<DisplayPoint> originOf(const std::vector<PlacedMonitor>& layout, const std::string& connector)
{
    const auto found = findConnector(layout, connector);
    if (found == layout.end()) {
        return std::nullopt;
    }
    // The primary monitor counts from its own corner too.
    const PlacedMonitor* primary = found->monitor.primary ? &*found : primaryOf(layout, connector);
    // A lone monitor not marked primary has no reference, so its plain position is returned.
    const int x0 = primary != nullptr ? primary->x : 0;
    const int y0 = primary != nullptr ? primary->y : 0;
    return DisplayPoint{double(found->x - x0), double(found->y - y0)};
}

// Returns a floating reference, for the call that takes it to sink.
GVariant* applyParameters(std::uint32_t serial, const std::vector<PlacedMonitor>& layout)
{
    GVariantBuilder logical;
    g_variant_builder_init(&logical, G_VARIANT_TYPE("a(iiduba(ssa{sv}))"));
    for (const auto& placed : layout) {
        GVariantBuilder monitors;
        g_variant_builder_init(&monitors, G_VARIANT_TYPE("a(ssa{sv})"));
        g_variant_builder_add(&monitors, "(ss@a{sv})", placed.monitor.connector.c_str(), placed.monitor.modeID.c_str(),
                              g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
        // Each monitor becomes a logical monitor of its own. Adding `monitors` here consumes that
        // builder, hence a fresh one per round.
        g_variant_builder_add(&logical, "(iiduba(ssa{sv}))", placed.x, placed.y, placed.scale,
                              placed.monitor.transform, placed.monitor.primary ? TRUE : FALSE, &monitors);
    }
    return g_variant_new("(uua(iiduba(ssa{sv}))@a{sv})", serial, temporaryMethod, &logical,
                         g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
}

// `serial` has to come from the same state as `layout`. The reply's content is not used, only
// whether the call succeeded.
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
