// A screen cast buffer's cursor metadata read into the pointer's place and picture, from regions
// laid out byte by byte as PipeWire hands them over.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include "platform/linux/pipewire/cursor_metadata.h"

namespace tarn::pipewire {
namespace {

// A region of one spa_meta_cursor, optionally followed by a bitmap header and its pixels.
struct Region {
    // The members are independent of each other, so a test can store an offset or size that does
    // not match what the region really holds.
    spa_meta_cursor cursor{};
    std::optional<spa_meta_bitmap> bitmap;
    std::vector<std::uint8_t> pixels;
    std::size_t size = 0; // 0: as large as the content

    // Lays the parts out where the headers say: the cursor at 0, the bitmap header at
    // bitmap_offset, the pixels at the header's own offset, counted from the header's start. With
    // withBitmap's values that is 28 bytes of cursor, 20 of header and 8 of pixels, 56 in all.
    // Without a bitmap only the cursor is written, and its bitmap_offset may then name a place
    // where nothing was put.
    std::vector<std::byte> bytes() const
    {
        std::vector<std::byte> out(sizeof cursor);
        std::memcpy(out.data(), &cursor, sizeof cursor);
        if (bitmap) {
            out.resize(cursor.bitmap_offset + sizeof(spa_meta_bitmap));
            std::memcpy(out.data() + cursor.bitmap_offset, &*bitmap, sizeof(spa_meta_bitmap));
            const std::size_t at = cursor.bitmap_offset + bitmap->offset;
            // A small pixel offset can end the pixels before the header ends, such as 28 + 4 + 8 =
            // 40 against 48; taking the larger keeps the buffer from shrinking.
            out.resize(std::max(out.size(), at + pixels.size()));
            if (!pixels.empty()) {
                std::memcpy(out.data() + at, pixels.data(), pixels.size());
            }
        }
        if (size != 0) {
            out.resize(size);
        }
        return out;
    }
};

// A cursor at (x, y) with a 2 × 1 picture: one opaque red pixel, one half-transparent blue one.
Region withBitmap(std::uint32_t format, std::vector<std::uint8_t> pixels, int stride = 8)
{
    Region region;
    region.cursor = {.id = 1, .flags = 0, .position = {30, 40}, .hotspot = {1, 0},
                     .bitmap_offset = sizeof(spa_meta_cursor)};
    region.bitmap = spa_meta_bitmap{.format = format, .size = {2, 1}, .stride = stride,
                                    .offset = sizeof(spa_meta_bitmap)};
    region.pixels = std::move(pixels);
    return region;
}

TEST(CursorMetadataTest, ReadsPlaceAndPictureInEachByteOrderAsPremultipliedArgb)
{
    struct Case {
        const char* what;
        std::uint32_t format;
        std::vector<std::uint8_t> pixels;
    };
    // The blue of the second pixel is 128 at alpha 128 in the inputs as well, so it is multiplied
    // already and only the byte order changes; a second multiplication would give about 64.
    const std::vector<std::uint32_t> expected{0xffff0000u, 0x80000080u};
    for (const Case& c : {
             Case{"RGBA", SPA_VIDEO_FORMAT_RGBA, {255, 0, 0, 255, 0, 0, 128, 128}},
             Case{"BGRA", SPA_VIDEO_FORMAT_BGRA, {0, 0, 255, 255, 128, 0, 0, 128}},
             Case{"ARGB", SPA_VIDEO_FORMAT_ARGB, {255, 255, 0, 0, 128, 0, 0, 128}},
             Case{"ABGR", SPA_VIDEO_FORMAT_ABGR, {255, 0, 0, 255, 128, 128, 0, 0}},
         }) {
        const auto metadata = parseCursorMetadata(withBitmap(c.format, c.pixels).bytes());
        ASSERT_TRUE(metadata) << c.what;
        EXPECT_TRUE(metadata->inStream);
        EXPECT_EQ(metadata->x, 30);
        EXPECT_EQ(metadata->y, 40);
        ASSERT_TRUE(metadata->bitmap) << c.what;
        EXPECT_EQ(metadata->bitmap->width, 2);
        EXPECT_EQ(metadata->bitmap->height, 1);
        EXPECT_EQ(metadata->bitmap->hotX, 1);
        EXPECT_EQ(metadata->bitmap->hotY, 0);
        EXPECT_EQ(metadata->bitmap->argb, expected) << c.what;
    }
}

TEST(CursorMetadataTest, TellsAPointerElsewhereAMoveWithoutAPictureAndAnInvisiblePointerApart)
{
    Region elsewhere;
    // The id of 0 is what says elsewhere; the position is filled in and must not count.
    elsewhere.cursor = {.id = 0, .flags = 0, .position = {5, 5}, .hotspot = {}, .bitmap_offset = 0};
    const auto away = parseCursorMetadata(elsewhere.bytes());
    ASSERT_TRUE(away);
    EXPECT_FALSE(away->inStream);
    EXPECT_FALSE(away->bitmap);

    Region moved;
    // A bitmap_offset of 0 means that no bitmap follows. The negative x must come through with its
    // sign.
    moved.cursor = {.id = 1, .flags = 0, .position = {-3, 7}, .hotspot = {}, .bitmap_offset = 0};
    const auto move = parseCursorMetadata(moved.bytes());
    ASSERT_TRUE(move);
    EXPECT_TRUE(move->inStream);
    EXPECT_EQ(move->x, -3);
    EXPECT_FALSE(move->bitmap); // the last picture still holds

    auto noNewPicture = withBitmap(SPA_VIDEO_FORMAT_RGBA, {});
    // The header is there but its format is 0, which stands for an unchanged picture, so the
    // bitmap stays unset rather than empty.
    noNewPicture.bitmap->format = 0;
    const auto same = parseCursorMetadata(noNewPicture.bytes());
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->bitmap);

    auto hidden = withBitmap(SPA_VIDEO_FORMAT_RGBA, {});
    // A valid format with a pixel offset of 0 means a pointer without pixels: the bitmap is set
    // but empty, which tells hiding from a mere move.
    hidden.bitmap->offset = 0;
    const auto invisible = parseCursorMetadata(hidden.bytes());
    ASSERT_TRUE(invisible);
    ASSERT_TRUE(invisible->bitmap);
    EXPECT_EQ(invisible->bitmap->width, 0);
    EXPECT_TRUE(invisible->bitmap->argb.empty());
}

TEST(CursorMetadataTest, RefusesRegionsWhoseOffsetsOrSizesReachOutside)
{
    const std::vector<std::uint8_t> pixels(8, 0xff);
    struct Case {
        const char* what;
        Region region;
    };
    std::vector<Case> cases;
    {
        Region r = withBitmap(SPA_VIDEO_FORMAT_RGBA, pixels);
        r.size = sizeof(spa_meta_cursor) - 1;
        cases.push_back({"shorter than the cursor", r});
    }
    {
        Region r = withBitmap(SPA_VIDEO_FORMAT_RGBA, pixels);
        // One byte short: 28 + 20 + 7 = 55 where 56 are needed.
        r.size = sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + 7;
        cases.push_back({"pixels cut short", r});
    }
    {
        Region r = withBitmap(SPA_VIDEO_FORMAT_RGBA, pixels);
        // A header at 4 would end at 24, within the 28 bytes, so the region's length alone does
        // not rule it out; the overlap does. The bitmap is dropped because bytes() would otherwise
        // write it over the cursor.
        r.cursor.bitmap_offset = 4;
        r.bitmap.reset();
        cases.push_back({"bitmap inside the cursor", r});
    }
    {
        Region r = withBitmap(SPA_VIDEO_FORMAT_RGBA, pixels);
        // Taken while the offset is still small: with the size fixed and the bitmap dropped,
        // bytes() does not grow the buffer to the gigabyte the new offset names.
        r.size = r.bytes().size();
        r.cursor.bitmap_offset = 1u << 30;
        r.bitmap.reset();
        cases.push_back({"bitmap far beyond the region", r});
    }
    cases.push_back({"a stride shorter than a row", withBitmap(SPA_VIDEO_FORMAT_RGBA, pixels, 4)});
    cases.push_back({"a negative stride", withBitmap(SPA_VIDEO_FORMAT_RGBA, pixels, -8)});
    cases.push_back({"a format without alpha", withBitmap(SPA_VIDEO_FORMAT_RGB, pixels)});
    {
        Region r = withBitmap(SPA_VIDEO_FORMAT_RGBA, pixels);
        r.bitmap->offset = 4;
        cases.push_back({"pixels inside the bitmap header", r});
    }
    {
        Region r = withBitmap(SPA_VIDEO_FORMAT_RGBA, pixels);
        r.bitmap->size = {largestCursorSide + 1, 1};
        r.bitmap->stride = (largestCursorSide + 1) * 4;
        cases.push_back({"larger than any pointer", r});
    }
    {
        Region r = withBitmap(SPA_VIDEO_FORMAT_RGBA, pixels);
        // 1000 rows of 8 bytes would take 8000, and the region carries 8.
        r.bitmap->size = {2, 1000};
        cases.push_back({"more rows than the region holds", r});
    }
    for (const Case& c : cases) {
        EXPECT_FALSE(parseCursorMetadata(c.region.bytes())) << c.what;
    }
}

} // namespace
} // namespace tarn::pipewire
