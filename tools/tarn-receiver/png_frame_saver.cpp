/*
 * Saves selected decoded pictures as numbered PNG files. PngFrameSaver::picture filters by number,
 * converts the frame into its `rgb` buffer and hands that to writePng, which checks the image, has
 * encodePng write a ".partial" file and renames it to the final name. Errors travel back as text:
 * encodePng returns a C string, writePng an expected, and picture turns the outcome into its two
 * counters and at most one reported line.
 */
#include "tarn-receiver/png_frame_saver.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <png.h>

namespace tarn::receiver {

namespace {

// The libpng part, free of C++ objects with destructors: libpng leaves it by longjmp on errors.
// Returns nullptr or libpng's error text.
const char* encodePng(std::FILE* file, const RgbImage& rgb, png_bytep* rows)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        return "cannot make a PNG writer";
    }
    png_infop info = png_create_info_struct(png);
    // setjmp returns 0 when first called; a later libpng error jumps back here with a nonzero
    // value, so a missing info struct and a failed write share this cleanup. The caller still owns
    // `file` and closes it.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return "libpng failed";
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(rgb.width), static_cast<png_uint_32>(rgb.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Saving runs on the receiver's thread: fast compression and one cheap filter.
    png_set_compression_level(png, 1); // zlib's fastest
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return nullptr;
}

} // namespace

tl::expected<void, std::string> writePng(const std::filesystem::path& path, const RgbImage& rgb24)
{
    // The row pointers below trust this check: with a stride of 320 and a height of 10 the buffer
    // must hold at least 3200 bytes.
    if (rgb24.width <= 0 || rgb24.height <= 0 || rgb24.pixels.size() < rgb24.stride * static_cast<std::size_t>(rgb24.height)) {
        return tl::make_unexpected(std::string("no picture"));
    }
    std::vector<png_bytep> rows(static_cast<std::size_t>(rgb24.height));
    for (std::size_t y = 0; y < rows.size(); ++y) {
        // libpng's row type is not const, though writing only reads the rows.
        rows[y] = const_cast<png_bytep>(rgb24.pixels.data() + y * rgb24.stride);
    }
    // Written beside the target and renamed over it, so that a reader never sees half a file.
    const std::filesystem::path partial = path.string() + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (file == nullptr) {
        return tl::make_unexpected(std::string(std::strerror(errno)));
    }
    const char* failure = encodePng(file, rgb24, rows.data());
    // Buffered bytes may reach the disk only at fclose, so a full disk can show up here after an
    // encoding without errors.
    const bool closed = std::fclose(file) == 0;
    if (failure != nullptr || !closed) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        return tl::make_unexpected(std::string(failure != nullptr ? failure : "cannot write the file"));
    }
    std::error_code error;
    std::filesystem::rename(partial, path, error);
    if (error) {
        return tl::make_unexpected(error.message());
    }
    return {};
}

// Six digits is a minimum: 42 gives "frame-000042.png", 1234567 gives "frame-1234567.png".
std::string pngFrameName(std::int64_t number) { return fmt::format("frame-{:06}.png", number); }

// An `every` of zero or less becomes 1, which keeps the modulo in picture() from dividing by zero.
PngFrameSaver::PngFrameSaver(std::filesystem::path directory, std::int64_t every, Report report)
    : directory(std::move(directory)), every(every > 0 ? every : 1), report(std::move(report))
{
}

void PngFrameSaver::picture(const DecodedPicture& picture)
{
    // Numbers start at 1: with `every` 3, pictures 1, 4 and 7 pass.
    if ((picture.number - 1) % every != 0) {
        return;
    }
    const std::filesystem::path path = directory / pngFrameName(picture.number);
    tl::expected<void, std::string> written = converter.convert(picture.frame, rgb)
                                                  ? writePng(path, rgb)
                                                  : tl::make_unexpected(std::string("cannot convert the picture to RGB"));
    if (written) {
        ++savedCount;
        return;
    }
    if (failedCount++ == 0 && report) {
        report(fmt::format("error: save-frames: cannot write {}: {}", path.string(), written.error()));
    }
}

} // namespace tarn::receiver
