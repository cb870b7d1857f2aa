#include "protocol/json_reader.h"

namespace tarn {

namespace {

// The deepest nesting of arrays and objects, brackets inside strings not counted. Stops
// counting once the limit is passed. Malformed text is left for the parser to reject.
bool nestsWithin(std::span<const std::byte> bytes, std::size_t limit)
{
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (std::byte b : bytes) {
        const char c = static_cast<char>(b);
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return false;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

} // namespace

std::optional<nlohmann::json> readJson(std::span<const std::byte> bytes)
{
    if (!nestsWithin(bytes, maxJsonDepth)) {
        return std::nullopt;
    }
    const auto* first = reinterpret_cast<const char*>(bytes.data());
    auto value = nlohmann::json::parse(first, first + bytes.size(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

} // namespace tarn
