/*
 * Reads back the pictures and JSON that a program saved, reporting content it cannot decode
 * through the return value.
 */
#include "support/saved_files.h"

#include <png.h>

#include "support/temp_folder.h"

namespace tarn::test {

std::array<int, 3> RgbPicture::at(int x, int y) const
{
    // Three bytes a pixel and no row padding: at width 4, pixel (1, 2) starts at (2 * 4 + 1) * 3 =
    // 27.
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

std::optional<RgbPicture> readPng(const std::filesystem::path& path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGB;
    RgbPicture picture{static_cast<int>(image.width), static_cast<int>(image.height),
                       std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    // The buffer starts zeroed and no background is given, so transparent pixels blend onto black.
    if (png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) == 0) {
        return std::nullopt;
    }
    return picture;
}

nlohmann::json readJsonFile(const std::filesystem::path& path)
{
    return nlohmann::json::parse(readFile(path), nullptr, false);
}

} // namespace tarn::test
