#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarn {

// The picture quality a session streams at: a capture scale and an encoder bit rate.
enum class StreamQuality {
    best,
    balanced,
    fast,
};

// Every case, in the order the quality picker lists them.
inline constexpr std::array<StreamQuality, 3> allStreamQualities{
    StreamQuality::best, StreamQuality::balanced, StreamQuality::fast};

// Indexed by case order.
inline constexpr std::array<double, 3> streamQualityScales{1.0, 0.75, 0.5};
inline constexpr std::array<std::int64_t, 3> streamQualityBitRates{18'000'000, 10'000'000, 6'000'000};

// "best", "balanced" or "fast"; anything else gives no quality.
std::optional<StreamQuality> streamQualityFromText(std::string_view text);

std::string_view text(StreamQuality quality);

// Factor applied to the captured pixel size.
double scale(StreamQuality quality);

// The encoder's average bit rate, in bits per second.
std::int64_t averageBitRate(StreamQuality quality);

// Localisation keys of the picker's label and description. The key is the Simplified Chinese
// text itself, which is also what shows when no translation exists.
std::string_view labelKey(StreamQuality quality);
std::string_view descriptionKey(StreamQuality quality);

} // namespace tarn
