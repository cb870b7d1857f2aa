#include "media/display_arrangement.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarn::DisplayArrangement {

namespace {

std::string keyOf(std::string_view receiverKey)
{
    return std::string(keyPrefix) + std::string(receiverKey);
}

} // namespace

void saveOrigin(PreferencesStore& store, std::string_view receiverKey, double x, double y, double width, double height)
{
    const auto integer = [](double value) { return static_cast<std::int64_t>(value); };
    store.setIntegerArray(keyOf(receiverKey), {integer(x), integer(y), integer(width), integer(height)});
}

std::optional<DisplayPoint> restoreOrigin(const PreferencesStore& store, std::string_view receiverKey, double width,
                                          double height)
{
    const auto stored = store.integerArray(keyOf(receiverKey));
    if (!stored || stored->size() != 4) {
        return std::nullopt;
    }
    const double x = static_cast<double>((*stored)[0]);
    const double y = static_cast<double>((*stored)[1]);
    const double storedWidth = static_cast<double>((*stored)[2]);
    const double storedHeight = static_cast<double>((*stored)[3]);
    if (storedWidth == width && storedHeight == height) {
        return DisplayPoint{x, y};
    }
    return DisplayPoint{x + storedWidth / 2 - width / 2, y + storedHeight / 2 - height / 2};
}

} // namespace tarn::DisplayArrangement
