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
    if (window && *window == screen) {
        return true;
    }
    return point.x >= screen.x && point.x < screen.x + screen.width && point.y >= screen.y &&
           point.y < screen.y + screen.height;
}

} // namespace tarn
