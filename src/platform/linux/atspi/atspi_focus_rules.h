#pragma once

#include <optional>

#include <atspi/atspi.h>

#include "platform/focused_input.h"

namespace tarn {

// Whether a focused element with `role` and `states` takes typed text: a single-line entry, a
// text area, a password field or a combo box that says it is editable. ENABLED is not asked for:
// a disabled element cannot hold the focus, and some toolkits never report the state on text
// elements at all. Null `states` (not read): false.
bool acceptsText(AtspiRole role, AtspiStateSet* states);

// Whether a tap at `point` landed on the focused text field whose screen extents are `screen`:
// inside them (`DesktopRect::contains`). `window`, the field's extents in its window, is read only
// where extents may be the window's: when both are the same the screen extents say nothing of the
// desktop, and the tap counts wherever it landed (the field kept the focus after it).
bool tapLandsOn(GlobalPoint point, const DesktopRect& screen, const std::optional<DesktopRect>& window = std::nullopt);

} // namespace tarn
