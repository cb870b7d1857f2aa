#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace tarn::receiver {

// Small readers for the words of the command line and of scripts. Each takes the whole word
// and gives nothing unless all of it is the value.

inline std::optional<double> finiteNumber(std::string_view word)
{
    double value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc{} || end != word.data() + word.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

inline std::optional<std::int64_t> integer(std::string_view word)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc{} || end != word.data() + word.size() || word.empty()) {
        return std::nullopt;
    }
    return value;
}

// "WxH": two integers of 0 or more.
inline std::optional<std::pair<std::int64_t, std::int64_t>> pixelSize(std::string_view word)
{
    const auto x = word.find('x');
    if (x == std::string_view::npos) {
        return std::nullopt;
    }
    const auto wide = integer(word.substr(0, x));
    const auto high = integer(word.substr(x + 1));
    if (!wide || !high || *wide < 0 || *high < 0 || word[0] == '-' || word[x + 1] == '-') {
        return std::nullopt;
    }
    return std::pair{*wide, *high};
}

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

} // namespace tarn::receiver
