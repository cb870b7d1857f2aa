#pragma once

#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "platform/cursor_source.h"

namespace tarn {

// The pointer of an X display: its location from QueryPointer, its picture from XFixes, fetched
// and encoded again only after XFixes said the cursor changed. `display` is an X display name;
// empty means $DISPLAY. Fails when the display does not open or has no XFixes.
tl::expected<std::shared_ptr<CursorSource>, std::string> makeXFixesCursorSource(std::string display = {});

} // namespace tarn
