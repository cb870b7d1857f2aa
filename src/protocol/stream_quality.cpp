/*
 * Looks up the properties of a quality in parallel tables, here and in the header, with the enum
 * value as index. Parsing searches the same names that text returns, so the two directions agree.
 * A new case needs an entry in every table, at the same position.
 */
#include "protocol/stream_quality.h"

#include <cstddef>

namespace tarn {

namespace {

constexpr std::array<std::string_view, 3> rawValues{"best", "balanced", "fast"};

constexpr std::array<std::string_view, 3> labels{
    "高清 · 原生分辨率",
    "均衡 · 75% 分辨率",
    "流畅 · 50% 分辨率",
};

constexpr std::array<std::string_view, 3> descriptions{
    "保持设备原生像素，优先保证文字清晰。",
    "使用原生分辨率的 75%，减少传输量。",
    "使用原生分辨率的 50%，降低传输量和延迟。",
};

constexpr std::size_t indexOf(StreamQuality quality)
{
    // Nothing checks the range, so the value must be one of the enum's cases.
    return static_cast<std::size_t>(quality);
}

} // namespace

std::optional<StreamQuality> streamQualityFromText(std::string_view text)
{
    for (StreamQuality quality : allStreamQualities) {
        if (rawValues[indexOf(quality)] == text) {
            return quality;
        }
    }
    return std::nullopt;
}

std::string_view text(StreamQuality quality)
{
    return rawValues[indexOf(quality)];
}

double scale(StreamQuality quality)
{
    return streamQualityScales[indexOf(quality)];
}

std::int64_t averageBitRate(StreamQuality quality)
{
    return streamQualityBitRates[indexOf(quality)];
}

std::string_view labelKey(StreamQuality quality)
{
    return labels[indexOf(quality)];
}

std::string_view descriptionKey(StreamQuality quality)
{
    return descriptions[indexOf(quality)];
}

} // namespace tarn
