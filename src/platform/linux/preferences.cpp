#include "platform/linux/preferences.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace tarn {

namespace {

// Preferences are a few short keys; anything larger is not ours.
constexpr std::uintmax_t largestFile = 1 << 20;

} // namespace

std::filesystem::path Preferences::defaultPath()
{
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    if (configHome != nullptr && std::filesystem::path(configHome).is_absolute()) {
        return std::filesystem::path(configHome) / "TarnDisplay" / "preferences.json";
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : "") / ".config" / "TarnDisplay" / "preferences.json";
}

Preferences Preferences::load(const std::filesystem::path& path)
{
    Preferences defaults;
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > largestFile) {
        return defaults;
    }
    std::ifstream file(path, std::ios::binary);
    std::stringstream contents;
    contents << file.rdbuf();
    auto parsed = nlohmann::json::parse(contents.str(), nullptr, false);
    if (!parsed.is_object()) {
        return defaults;
    }
    for (const auto& [key, value] : parsed.items()) {
        if (value.is_boolean()) {
            defaults.values.emplace(key, value.get<bool>());
        } else if (value.is_string()) {
            defaults.values.emplace(key, value.get<std::string>());
        }
    }
    return defaults;
}

std::optional<bool> Preferences::boolean(std::string_view key) const
{
    auto found = values.find(key);
    if (found == values.end() || !std::holds_alternative<bool>(found->second)) {
        return std::nullopt;
    }
    return std::get<bool>(found->second);
}

std::optional<std::string> Preferences::text(std::string_view key) const
{
    auto found = values.find(key);
    if (found == values.end() || !std::holds_alternative<std::string>(found->second)) {
        return std::nullopt;
    }
    return std::get<std::string>(found->second);
}

} // namespace tarn
