/*
 * Turns premultiplied cursor pixels into an in-memory PNG and computes a hash that identifies a
 * cursor picture. Pixels are converted to straight alpha first, because PNG stores colour that
 * way, and libpng then hands its output piece by piece to a callback that appends to a vector.
 */
#include "platform/linux/frames/cursor_png.h"

#include <algorithm>

#include <png.h>

namespace tarn::frames {

namespace {

// Undoes the premultiplication of one ARGB pixel into R, G, B, A bytes.
void straighten(std::uint32_t pixel, std::uint8_t* out)
{
    const std::uint32_t alpha = pixel >> 24;
    for (int channel = 0; channel < 3; ++channel) {
        const std::uint32_t value = (pixel >> (16 - 8 * channel)) & 0xff;
        // Divides by alpha with rounding: value 64 at alpha 128 gives (16320 + 64) / 128 = 128.
        // Alpha zero would divide by zero and has no colour to recover; a value above its alpha is
        // capped at 255.
        out[channel] = static_cast<std::uint8_t>(alpha == 0 ? 0 : std::min<std::uint32_t>(255, (value * 255 + alpha / 2) / alpha));
    }
    out[3] = static_cast<std::uint8_t>(alpha);
}

// The vector arrives through libpng's io pointer, set in cursorPng.
void appendBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<std::byte>*>(png_get_io_ptr(png));
    const auto* bytes = reinterpret_cast<const std::byte*>(data);
    out->insert(out->end(), bytes, bytes + length);
}

} // namespace

std::vector<std::byte> cursorPng(int width, int height, std::span<const std::uint32_t> argb)
{
    // The cast makes the product a std::size_t, so large sizes do not overflow int.
    if (width <= 0 || height <= 0 || argb.size() != static_cast<std::size_t>(width) * height) {
        return {};
    }
    std::vector<std::uint8_t> rgba(argb.size() * 4);
    for (std::size_t i = 0; i < argb.size(); ++i) {
        straighten(argb[i], &rgba[i * 4]);
    }
    std::vector<std::byte> encoded;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // Covers failure of either struct; the destroy call accepts a null png.
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return {};
    }
    // libpng reports failures by longjmp; nothing with a destructor is made past this point.
    if (setjmp(png_jmpbuf(png)) != 0) {
        // Also reached by a failure midway, so the bytes gathered so far are dropped rather than
        // returned as a cut-off PNG.
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &encoded, appendBytes, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int row = 0; row < height; ++row) {
        png_write_row(png, &rgba[static_cast<std::size_t>(row) * width * 4]);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return encoded;
}

std::uint64_t cursorHash(int width, int height, int hotX, int hotY, std::span<const std::byte> png)
{
    std::uint64_t hash = 14695981039346656037ull;
    const auto mix = [&hash](std::uint32_t value) {
        // Feeds the low byte first whatever the machine's byte order. Each number takes four
        // bytes, so neighbouring fields cannot run together.
        for (int shift = 0; shift < 32; shift += 8) {
            hash = (hash ^ ((value >> shift) & 0xff)) * 1099511628211ull;
        }
    };
    mix(static_cast<std::uint32_t>(width));
    mix(static_cast<std::uint32_t>(height));
    // The hot spot is mixed in because the same picture with another hot spot is a different
    // cursor.
    mix(static_cast<std::uint32_t>(hotX));
    mix(static_cast<std::uint32_t>(hotY));
    for (const std::byte byte : png) {
        hash = (hash ^ static_cast<std::uint8_t>(byte)) * 1099511628211ull;
    }
    return hash;
}

} // namespace tarn::frames
