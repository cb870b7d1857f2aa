/*
 * Reads Mutter's GetCurrentState reply into a list of monitors that are on and placed on the
 * desktop. parseCurrentState checks the reply's type, collects the physical monitors with a usable
 * current mode, then walks the logical monitors and joins the two by connector name. Entries with
 * values out of range are left out rather than failing the whole reply, so a successful result can
 * hold no monitors. Display IDs are derived from connector names and made unique within one reply.
 */
#include "platform/linux/gnome/display_state.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/linux/gnome/glib_handles.h"

namespace tarn::gnome {

namespace {

// The child indexes and format letters used below rely on this exact shape, which is why the reply
// is checked against it once before anything is read.
constexpr const char* stateType = "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})";
// Limits each side of a mode; four times this, 131072, limits how far from the origin a monitor
// may lie.
constexpr int largestSide = 32768;

// A physical monitor and what its current mode is, before it is placed.
struct Physical {
    std::string connector;
    std::string displayName;
    std::string modeID;
    int width = 0;
    int height = 0;
    double refreshRate = 0;
};

// False as well when the key is missing or its value is not a boolean.
bool booleanProperty(GVariant* properties, const char* key)
{
    gboolean value = FALSE;
    return g_variant_lookup(properties, key, "b", &value) && value != FALSE;
}

// Returns a copy, because the text belongs to the child value, which is released on return.
std::string stringChild(GVariant* tuple, gsize index)
{
    VariantPtr child(g_variant_get_child_value(tuple, index));
    gsize length = 0;
    const gchar* text = g_variant_get_string(child.get(), &length);
    return std::string(text, length);
}

// The monitor's connector, and its current mode if it has one.
std::optional<Physical> physicalMonitor(GVariant* monitor)
{
    VariantPtr identity(g_variant_get_child_value(monitor, 0)); // connector, vendor, product, serial
    VariantPtr modes(g_variant_get_child_value(monitor, 1));
    VariantPtr properties(g_variant_get_child_value(monitor, 2));
    Physical physical{.connector = stringChild(identity.get(), 0)};
    gchar* name = nullptr;
    // This format hands over a newly allocated string, hence the g_free. Without the property the
    // name stays empty.
    if (g_variant_lookup(properties.get(), "display-name", "s", &name)) {
        physical.displayName = name;
        g_free(name);
    }
    const gsize count = g_variant_n_children(modes.get());
    for (gsize i = 0; i < count; ++i) {
        VariantPtr mode(g_variant_get_child_value(modes.get(), i));
        VariantPtr modeProperties(g_variant_get_child_value(mode.get(), 6));
        // The first mode marked current decides. A monitor with none, such as one switched off,
        // falls through to the empty result at the end.
        if (!booleanProperty(modeProperties.get(), "is-current")) {
            continue;
        }
        gint32 width = 0;
        gint32 height = 0;
        gdouble refresh = 0;
        g_variant_get_child(mode.get(), 1, "i", &width);
        g_variant_get_child(mode.get(), 2, "i", &height);
        g_variant_get_child(mode.get(), 3, "d", &refresh);
        // An impossible size drops the whole monitor, whereas an unusable refresh rate below only
        // becomes 0.
        if (width <= 0 || height <= 0 || width > largestSide || height > largestSide) {
            return std::nullopt;
        }
        physical.modeID = stringChild(mode.get(), 0);
        physical.width = width;
        physical.height = height;
        physical.refreshRate = std::isfinite(refresh) && refresh > 0 ? refresh : 0;
        return physical;
    }
    return std::nullopt;
}

// Odd transforms are the quarter turns, plain (1, 3) or flipped (5, 7), which exchange width and
// height.
bool swapsSides(std::uint32_t transform) { return transform % 2 == 1; }

} // namespace

DesktopRect MutterMonitor::logicalBounds(bool logicalLayout) const
{
    int w = swapsSides(transform) ? height : width;
    int h = swapsSides(transform) ? width : height;
    if (logicalLayout) {
        // Rounding can reach zero: 3 pixels at scale 8 are 0.375, so 0. parseCurrentState tests
        // for that.
        w = static_cast<int>(std::lround(w / scale));
        h = static_cast<int>(std::lround(h / scale));
    }
    return {x, y, w, h};
}

// The pointer leads into the monitors vector, so it is valid only until that vector changes or
// goes away; the same holds for the two lookups below.
const MutterMonitor* MutterDisplayState::find(std::uint32_t displayID) const
{
    const auto it = std::find_if(monitors.begin(), monitors.end(),
                                 [&](const MutterMonitor& monitor) { return monitor.displayID == displayID; });
    return it != monitors.end() ? &*it : nullptr;
}

const MutterMonitor* MutterDisplayState::findConnector(const std::string& connector) const
{
    const auto it = std::find_if(monitors.begin(), monitors.end(),
                                 [&](const MutterMonitor& monitor) { return monitor.connector == connector; });
    return it != monitors.end() ? &*it : nullptr;
}

// Falls back to the first monitor when none is marked primary, so null means the list is empty.
const MutterMonitor* MutterDisplayState::primary() const
{
    const auto it = std::find_if(monitors.begin(), monitors.end(), [](const MutterMonitor& m) { return m.primary; });
    return it != monitors.end() ? &*it : (monitors.empty() ? nullptr : &monitors.front());
}

// Depends on the name alone, so a connector hashes to the same number in every reply and every
// run.
std::uint32_t displayIDFor(const std::string& connector)
{
    std::uint32_t hash = 2166136261u; // FNV-1a
    for (const char c : connector) {
        // The cast keeps bytes above 127 from being sign-extended where char is signed, which
        // would change the hash between platforms.
        hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
    }
    // The result is never 0; parseCurrentState keeps to that when it resolves collisions.
    return hash != 0 ? hash : 1;
}

tl::expected<MutterDisplayState, std::string> parseCurrentState(GVariant* reply)
{
    if (reply == nullptr || !g_variant_is_of_type(reply, G_VARIANT_TYPE(stateType))) {
        return tl::make_unexpected(std::string("GetCurrentState answered with an unexpected type"));
    }
    MutterDisplayState state;
    g_variant_get_child(reply, 0, "u", &state.serial);
    VariantPtr physicals(g_variant_get_child_value(reply, 1));
    VariantPtr logicals(g_variant_get_child_value(reply, 2));
    VariantPtr properties(g_variant_get_child_value(reply, 3));
    guint32 layoutMode = 1;
    // Has to be read before the monitors are placed, because logicalBounds depends on it. When the
    // property is missing, the state keeps its default.
    if (g_variant_lookup(properties.get(), "layout-mode", "u", &layoutMode)) {
        state.logicalLayout = layoutMode != 2; // 1 logical, 2 physical
    }

    std::vector<Physical> shown;
    const gsize physicalCount = g_variant_n_children(physicals.get());
    for (gsize i = 0; i < physicalCount; ++i) {
        VariantPtr monitor(g_variant_get_child_value(physicals.get(), i));
        if (auto physical = physicalMonitor(monitor.get())) {
            shown.push_back(std::move(*physical));
        }
    }
    const gsize logicalCount = g_variant_n_children(logicals.get());
    for (gsize i = 0; i < logicalCount; ++i) {
        VariantPtr logical(g_variant_get_child_value(logicals.get(), i));
        gint32 x = 0;
        gint32 y = 0;
        gdouble scale = 1;
        guint32 transform = 0;
        gboolean primary = FALSE;
        g_variant_get_child(logical.get(), 0, "i", &x);
        g_variant_get_child(logical.get(), 1, "i", &y);
        g_variant_get_child(logical.get(), 2, "d", &scale);
        g_variant_get_child(logical.get(), 3, "u", &transform);
        g_variant_get_child(logical.get(), 4, "b", &primary);
        // NaN would pass both scale comparisons, so it needs the isfinite test. Skipping here
        // leaves out all the members of this logical monitor.
        if (!std::isfinite(scale) || scale < 0.25 || scale > 8 || transform > 7 || std::abs(x) > largestSide * 4 ||
            std::abs(y) > largestSide * 4) {
            continue;
        }
        VariantPtr members(g_variant_get_child_value(logical.get(), 5));
        const gsize memberCount = g_variant_n_children(members.get());
        // Mirrored monitors are members of one logical monitor: each gets its own entry with the
        // same position, scale and transform.
        for (gsize m = 0; m < memberCount; ++m) {
            VariantPtr identity(g_variant_get_child_value(members.get(), m));
            const std::string connector = stringChild(identity.get(), 0);
            const auto physical = std::find_if(shown.begin(), shown.end(),
                                               [&](const Physical& p) { return p.connector == connector; });
            // Skips a connector that has no usable current mode, and one already placed, so the
            // first placement wins and connectors stay unique.
            if (physical == shown.end() || state.findConnector(connector) != nullptr) {
                continue;
            }
            MutterMonitor monitor{
                .connector = connector,
                .displayName = physical->displayName,
                .modeID = physical->modeID,
                .width = physical->width,
                .height = physical->height,
                .refreshRate = physical->refreshRate,
                .x = x,
                .y = y,
                .scale = scale,
                .transform = transform,
                .primary = primary != FALSE,
            };
            // A monitor that covers no logical pixel (a mode thinner than its scale) cannot be captured.
            if (const DesktopRect area = monitor.logicalBounds(state.logicalLayout); area.width <= 0 || area.height <= 0) {
                continue;
            }
            monitor.displayID = displayIDFor(connector);
            // On a collision the later monitor takes the next free number, stepping from
            // 4294967295 to 1 so as to pass over 0. Its ID then depends on the order of the reply
            // as well as on its name.
            while (state.find(monitor.displayID) != nullptr) {
                monitor.displayID = monitor.displayID + 1 != 0 ? monitor.displayID + 1 : 1;
            }
            state.monitors.push_back(std::move(monitor));
        }
    }
    return state;
}

} // namespace tarn::gnome
