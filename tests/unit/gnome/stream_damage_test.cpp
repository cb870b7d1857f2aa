/*
 * Checks that damage regions given as raw bytes become the changed areas of a 200 × 100 picture,
 * one table row per case. A helper packs entries into bytes, addDamage reads them into a fresh
 * ChangedAreas, and the test compares the returned flag and the areas collected.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include <spa/buffer/meta.h>

#include "platform/linux/pipewire/stream_damage.h"

namespace tarn::pipewire {
namespace {

using frames::ChangedAreas;
using frames::PixelRect;

// A SPA_META_VideoDamage region of these entries, `extra` bytes of a cut-off entry after them.
std::vector<std::byte> regionOf(const std::vector<spa_meta_region>& entries, std::size_t extra = 0)
{
    // The filler is not zero, so a reader that took the cut-off bytes for an entry would not find
    // an empty one and stop there.
    std::vector<std::byte> bytes(entries.size() * sizeof(spa_meta_region) + extra, std::byte{0x7f});
    if (!entries.empty()) {
        std::memcpy(bytes.data(), entries.data(), entries.size() * sizeof(spa_meta_region));
    }
    return bytes;
}

spa_meta_region entry(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height)
{
    return {{{x, y}, {width, height}}};
}

TEST(StreamDamageTest, NamesEachValidEntryClippedToThePictureUpToTheFirstEmptyOne)
{
    // From `least`, the largest width reaches -2147483648 + 4294967295 = 2147483647, so that entry
    // covers the whole picture, while `most` + `huge` does not fit in 32 bits.
    constexpr auto most = std::numeric_limits<std::int32_t>::max();
    constexpr auto least = std::numeric_limits<std::int32_t>::min();
    constexpr auto huge = std::numeric_limits<std::uint32_t>::max();
    const struct {
        const char* name;
        std::vector<std::byte> region;
        bool named;
        std::vector<PixelRect> areas;
    } cases[] = {
        {"two areas, even-aligned", regionOf({entry(1, 1, 3, 3), entry(100, 50, 20, 10)}), true,
         {{0, 0, 4, 4}, {100, 50, 20, 10}}},
        {"an empty entry ends the list", regionOf({entry(0, 0, 2, 2), entry(0, 0, 0, 5), entry(10, 10, 2, 2)}), true,
         {{0, 0, 2, 2}}},
        {"nothing named", regionOf({entry(4, 4, 0, 0)}), false, {}},
        {"no entries", regionOf({}), false, {}},
        {"a cut-off entry is not read", regionOf({entry(2, 2, 2, 2)}, 10), true, {{2, 2, 2, 2}}},
        {"clipped at the picture's edges", regionOf({entry(-10, -10, 20, 20), entry(190, 90, 50, 50)}), true,
         {{0, 0, 10, 10}, {190, 90, 10, 10}}},
        {"outside the picture", regionOf({entry(500, 500, 5, 5), entry(-20, 0, 10, 10)}), true, {}},
        {"sizes and places at the ends of their ranges",
         regionOf({entry(most, most, huge, huge), entry(least, least, huge, huge)}), true, {{0, 0, 200, 100}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChangedAreas changed(200, 100);
        // True means that an entry was named, even when none of it lies in the picture and the
        // areas stay empty. An entry at 1, 1 of 3 × 3 grows to even edges, 0, 0 to 4, 4.
        EXPECT_EQ(addDamage(c.region, 200, 100, changed), c.named);
        EXPECT_FALSE(changed.whole());
        EXPECT_EQ(std::vector<PixelRect>(changed.areas().begin(), changed.areas().end()), c.areas);
    }
}

} // namespace
} // namespace tarn::pipewire
