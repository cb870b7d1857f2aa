/*
 * Turns the raw cursor region of a screen-cast buffer into a position and, when one came along, a
 * picture of 32-bit ARGB values. The cursor struct at offset 0 leads to a bitmap header, and that
 * header leads to the pixels. Three outcomes are kept apart: nothing for malformed data, metadata
 * without a bitmap when the last picture still holds, and a 0 × 0 bitmap for an invisible pointer.
 */
#include "platform/linux/pipewire/cursor_metadata.h"

#include <cstring>

#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

namespace tarn::pipewire {

namespace {

template <typename T>
std::optional<T> readAt(std::span<const std::byte> region, std::size_t offset)
{
    // Comparing the offset first keeps the subtraction from wrapping: offset 24 in a 20-byte
    // region would otherwise seem to leave a huge remainder.
    if (offset > region.size() || region.size() - offset < sizeof(T)) {
        return std::nullopt;
    }
    // Copied rather than cast, since the offset need not be aligned for T.
    T value;
    std::memcpy(&value, region.data() + offset, sizeof(T));
    return value;
}

// Byte positions of alpha, red, green and blue in one pixel of a bitmap format.
struct Channels {
    int a, r, g, b;
};

std::optional<Channels> channelsOf(std::uint32_t format)
{
    // SPA names these formats by byte order in memory: BGRA has blue at byte 0 and alpha at byte
    // 3, so red is at 2.
    switch (format) {
    case SPA_VIDEO_FORMAT_RGBA:
        return Channels{3, 0, 1, 2};
    case SPA_VIDEO_FORMAT_BGRA:
        return Channels{3, 2, 1, 0};
    case SPA_VIDEO_FORMAT_ARGB:
        return Channels{0, 1, 2, 3};
    case SPA_VIDEO_FORMAT_ABGR:
        return Channels{0, 3, 2, 1};
    default:
        return std::nullopt;
    }
}

std::optional<CursorBitmap> readBitmap(std::span<const std::byte> region, std::size_t at, const spa_meta_cursor& cursor)
{
    const auto header = readAt<spa_meta_bitmap>(region, at);
    if (!header) {
        return std::nullopt;
    }
    CursorBitmap bitmap;
    if (header->offset == 0 || header->size.width == 0 || header->size.height == 0) {
        return bitmap; // an invisible pointer
    }
    // The header's offset counts from the header itself, so a value below its size would put
    // pixels inside it. The sign of the stride is tested before the cast, which would make a
    // negative one huge. Padded rows are fine.
    const auto channels = channelsOf(header->format);
    if (!channels || header->offset < sizeof(spa_meta_bitmap) || header->size.width > largestCursorSide ||
        header->size.height > largestCursorSide || header->stride < 0 ||
        static_cast<std::uint64_t>(header->stride) < std::uint64_t{header->size.width} * 4) {
        return std::nullopt;
    }
    // The last row needs only its pixels, not a whole stride: a 2 × 2 picture with stride 12 whose
    // first pixel is at byte 48 ends at 48 + 12 + 8 = 68.
    const std::uint64_t first = std::uint64_t{at} + header->offset;
    const std::uint64_t last = first + std::uint64_t{header->size.height - 1} * static_cast<std::uint64_t>(header->stride) +
                               std::uint64_t{header->size.width} * 4;
    if (last > region.size()) {
        return std::nullopt;
    }
    bitmap.width = static_cast<int>(header->size.width);
    bitmap.height = static_cast<int>(header->size.height);
    bitmap.hotX = cursor.hotspot.x;
    bitmap.hotY = cursor.hotspot.y;
    bitmap.argb.reserve(static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(region.data());
    for (int row = 0; row < bitmap.height; ++row) {
        const std::uint8_t* pixel = bytes + first + static_cast<std::uint64_t>(row) * header->stride;
        for (int column = 0; column < bitmap.width; ++column, pixel += 4) {
            // BGRA bytes 10 20 30 FF (hex) become 0xFF302010.
            bitmap.argb.push_back(std::uint32_t{pixel[channels->a]} << 24 | std::uint32_t{pixel[channels->r]} << 16 |
                                  std::uint32_t{pixel[channels->g]} << 8 | pixel[channels->b]);
        }
    }
    return bitmap;
}

} // namespace

std::optional<CursorMetadata> parseCursorMetadata(std::span<const std::byte> region)
{
    const auto cursor = readAt<spa_meta_cursor>(region, 0);
    if (!cursor) {
        return std::nullopt;
    }
    CursorMetadata metadata;
    if (!spa_meta_cursor_is_valid(&*cursor)) {
        return metadata; // the screen cast says the pointer is elsewhere
    }
    metadata.inStream = true;
    metadata.x = cursor->position.x;
    metadata.y = cursor->position.y;
    if (cursor->bitmap_offset != 0) {
        const auto header = readAt<spa_meta_bitmap>(region, cursor->bitmap_offset);
        // An offset inside the cursor struct would read its fields as a bitmap header, so it
        // counts as malformed.
        if (cursor->bitmap_offset < sizeof(spa_meta_cursor) || !header) {
            return std::nullopt;
        }
        if (!spa_meta_bitmap_is_valid(&*header)) {
            return metadata; // no new picture
        }
        metadata.bitmap = readBitmap(region, cursor->bitmap_offset, *cursor);
        if (!metadata.bitmap) {
            return std::nullopt;
        }
        if (metadata.bitmap->width == 0) {
            metadata.bitmap->hotX = 0;
            metadata.bitmap->hotY = 0;
        }
    }
    return metadata;
}

} // namespace tarn::pipewire
