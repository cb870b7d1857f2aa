#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include <nlohmann/json.hpp>

namespace tarn {

// Deeper nesting than this is refused before parsing: writing such a value back (the stats
// log line) recurses once per level, and a 1 MiB message could otherwise nest half a million
// levels deep and overflow the stack.
inline constexpr std::size_t maxJsonDepth = 512;

// Parses bytes received from outside. Never throws; gives nothing for text that is not JSON,
// is not UTF-8, or nests deeper than maxJsonDepth.
std::optional<nlohmann::json> readJson(std::span<const std::byte> bytes);

} // namespace tarn
