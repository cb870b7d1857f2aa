#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarn::test {

// A picture a program saved, read back as packed 8-bit RGB rows.
struct RgbPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    std::array<int, 3> at(int x, int y) const;
    std::array<int, 3> middle() const { return at(width / 2, height / 2); }
};

// The PNG file at `path`; nothing when it is missing or cannot be decoded.
std::optional<RgbPicture> readPng(const std::filesystem::path& path);

// The JSON value a program wrote to `path`; a discarded value when the file is missing or holds no JSON.
nlohmann::json readJsonFile(const std::filesystem::path& path);

} // namespace tarn::test
