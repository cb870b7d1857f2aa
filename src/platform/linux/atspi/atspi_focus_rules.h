#pragma once

#include <atspi/atspi.h>

namespace tarn {

// Whether a focused element with `role` and `states` takes typed text: a single-line entry, a
// text area, a password field or a combo box that says it is editable. ENABLED is not asked for:
// a disabled element cannot hold the focus, and some toolkits never report the state on text
// elements at all. Null `states` (not read): false.
bool acceptsText(AtspiRole role, AtspiStateSet* states);

} // namespace tarn
