/*
 * Parses the preferences file once into a JSON object and answers typed lookups from that copy, so
 * a later edit shows only after another load. Each failure on the way leaves the object empty, and
 * callers then see absent keys instead of an error.
 */
#include "platform/linux/user_defaults.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tarn {

namespace {

// Preferences are a few short keys; anything larger is not ours.
constexpr std::uintmax_t largestFile = 1 << 20;

} // namespace

std::filesystem::path UserDefaults::defaultPath()
{
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as if it were unset.
    if (configHome != nullptr && std::filesystem::path(configHome).is_absolute()) {
        return std::filesystem::path(configHome) / "TarnDisplay" / "preferences.json";
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : "") / ".config" / "TarnDisplay" / "preferences.json";
}

UserDefaults UserDefaults::load(const std::filesystem::path& path)
{
    UserDefaults defaults;
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // file_size also fails for a missing file, which ends here as empty preferences.
    if (error || size > largestFile) {
        return defaults;
    }
    std::ifstream file(path, std::ios::binary);
    std::stringstream contents;
    contents << file.rdbuf();
    // With exceptions off, malformed text gives a discarded value, which is not an object. A valid
    // array or number at the top level is passed over in the same way, so the lookups can rely on
    // an object.
    auto parsed = nlohmann::json::parse(contents.str(), nullptr, false);
    if (parsed.is_object()) {
        defaults.values = std::move(parsed);
    }
    return defaults;
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const
{
    auto found = values.find(key);
    if (found == values.end() || !found->is_boolean()) {
        return std::nullopt;
    }
    return found->get<bool>();
}

std::optional<std::string> UserDefaults::text(std::string_view key) const
{
    auto found = values.find(key);
    if (found == values.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

} // namespace tarn
