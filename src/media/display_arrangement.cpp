/*
 * Stores a receiver's display rectangle in the preferences and turns it back into an origin for
 * the next display. Saving and restoring build the same key from the receiver key, so a record is
 * found only under the key it was saved with. Restoring checks the record first, then compares its
 * size with the new display's.
 */
#include "media/display_arrangement.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tarn::DisplayArrangement {

namespace {

// Displays are placed at int coordinates: a number beyond them comes from no display.
bool fitsAnInt(double value)
{
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

bool fitsAnInt(std::int64_t value)
{
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

std::string keyOf(std::string_view receiverKey)
{
    return std::string(keyPrefix) + std::string(receiverKey);
}

} // namespace

void saveOrigin(PreferencesStore& store, std::string_view receiverKey, double x, double y, double width, double height)
{
    // The fraction is dropped here, so a later restore compares its width and height with whole
    // numbers.
    const auto integer = [](double value) { return static_cast<std::int64_t>(value); };
    store.setIntegerArray(keyOf(receiverKey), {integer(x), integer(y), integer(width), integer(height)});
}

std::optional<DisplayPoint> restoreOrigin(const PreferencesStore& store, std::string_view receiverKey, double width,
                                          double height)
{
    const auto stored = store.integerArray(keyOf(receiverKey));
    // The size is tested before the elements are read, as the indexing below needs all four.
    if (!stored || stored->size() != 4 || !std::all_of(stored->begin(), stored->end(), [](std::int64_t value) { return fitsAnInt(value); })) {
        return std::nullopt;
    }
    const double x = static_cast<double>((*stored)[0]);
    const double y = static_cast<double>((*stored)[1]);
    const double storedWidth = static_cast<double>((*stored)[2]);
    const double storedHeight = static_cast<double>((*stored)[3]);
    if (storedWidth == width && storedHeight == height) {
        return DisplayPoint{x, y};
    }
    // A stored 1000 × 800 display at (-1000, 0) has its centre at (-500, 400), so a 500 × 400 one
    // goes to (-750, 200).
    const DisplayPoint centred{x + storedWidth / 2 - width / 2, y + storedHeight / 2 - height / 2};
    // The display is placed at whole coordinates that must fit an int too.
    if (!fitsAnInt(std::trunc(centred.x)) || !fitsAnInt(std::trunc(centred.y))) {
        return std::nullopt;
    }
    return centred;
}

} // namespace tarn::DisplayArrangement
