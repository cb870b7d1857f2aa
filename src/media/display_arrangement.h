#pragma once

#include <optional>
#include <string_view>

#include "platform/preferences_store.h"
#include "platform/virtual_display.h"

namespace tarn {

// Where each receiver's screen was put in the desktop's arrangement, remembered per receiver so
// that it comes back on the same side after a reconnect, a rebuild or a relaunch. A record is four
// integers under "displayOrigin." + the receiver key: x, y, width, height, in pixels relative to
// the main display's top-left corner. Records are never deleted.
namespace DisplayArrangement {

// Fixed text: the preferences of earlier versions hold the records under it.
inline constexpr std::string_view keyPrefix = "displayOrigin.";

// Remembers that the display of this size sits at (x, y); each value truncated toward zero.
void saveOrigin(PreferencesStore& store, std::string_view receiverKey, double x, double y, double width,
                double height);

// Where a display of width × height is to go: the stored origin for the same size; for another
// size, the origin that keeps the stored rectangle's centre. None when nothing usable is stored:
// no record, not four integers, a number outside the int range, or an origin outside it.
std::optional<DisplayPoint> restoreOrigin(const PreferencesStore& store, std::string_view receiverKey, double width,
                                          double height);

} // namespace DisplayArrangement

} // namespace tarn
