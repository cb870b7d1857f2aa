#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarn::pipewire {

// The pointer's picture as a screen cast carries it beside the frames.
struct CursorBitmap {
    int width = 0; // 0 × 0: the pointer is invisible
    int height = 0;
    int hotX = 0;
    int hotY = 0;
    // Premultiplied ARGB, one value per pixel, row after row (what the cursor PNG encoder takes).
    std::vector<std::uint32_t> argb;

    bool operator==(const CursorBitmap&) const = default;
};

// What one buffer's cursor metadata says.
struct CursorMetadata {
    // Whether the pointer is over the recorded monitor; the rest means nothing when it is not.
    bool inStream = false;
    // The pointer's tip, in the stream's pixels from its top left.
    int x = 0;
    int y = 0;
    // A new picture, when the buffer brings one; otherwise the last one still holds.
    std::optional<CursorBitmap> bitmap;

    bool operator==(const CursorMetadata&) const = default;
};

// Reads a buffer's SPA_META_Cursor region (a spa_meta_cursor, possibly followed by a
// spa_meta_bitmap and its pixels), of any origin: every offset and size is checked against the
// region before it is followed. Nothing when the region is malformed or the bitmap's format is
// not RGBA, BGRA, ARGB or ABGR.
std::optional<CursorMetadata> parseCursorMetadata(std::span<const std::byte> region);

// Pictures larger than this on a side are refused: no pointer is that big.
inline constexpr int largestCursorSide = 1024;

} // namespace tarn::pipewire
