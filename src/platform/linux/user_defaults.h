#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarn {

// The user's preferences as stored: one JSON object in
// $XDG_CONFIG_HOME/TarnDisplay/preferences.json (~/.config/… when XDG_CONFIG_HOME is unset).
// Read-only here; a missing, unreadable or malformed file reads as empty, and a key holding a
// value of another type reads as absent.
class UserDefaults {
public:
    static std::filesystem::path defaultPath();
    static UserDefaults load(const std::filesystem::path& path = defaultPath());

    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::string> text(std::string_view key) const;

private:
    nlohmann::json values = nlohmann::json::object();
};

} // namespace tarn
