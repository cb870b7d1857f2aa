#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <map>
#include <variant>

namespace tarn {

// The user's preferences as stored: one JSON object in
// $XDG_CONFIG_HOME/TarnDisplay/preferences.json (~/.config/… when XDG_CONFIG_HOME is unset).
// Read-only here; a missing, unreadable or malformed file reads as empty, and a key holding a
// value of another type reads as absent.
class Preferences {
public:
    static std::filesystem::path defaultPath();
    static Preferences load(const std::filesystem::path& path = defaultPath());

    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::string> text(std::string_view key) const;

private:
    // The top-level keys whose values this class can read (booleans and strings).
    std::map<std::string, std::variant<bool, std::string>, std::less<>> values;
};

} // namespace tarn
