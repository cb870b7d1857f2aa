/*
 * Both rules judge values the caller has already read, so neither sends a query to an application
 * or uses up any of a probe's allowance.
 */
#include "platform/linux/atspi/atspi_focus_rules.h"

namespace tarn {

bool acceptsText(AtspiRole role, AtspiStateSet* states)
{
    switch (role) {
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_COMBO_BOX:
        break;
    default:
        return false;
    }
    return states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_EDITABLE);
}

bool tapLandsOn(GlobalPoint point, const DesktopRect& screen, const std::optional<DesktopRect>& window)
{
    // Without `window` only containment counts, so a plain hit needs no second extents query.
    return (window && *window == screen) || screen.contains(point);
}

} // namespace tarn
