// The pointer as the cursor overlay sees it on Wayland: placed on the desktop from the capture
// streams' metadata, its picture as PNG in the desktop's logical pixels.

#include <gtest/gtest.h>

#include "platform/linux/gnome/cursor_tracker.h"

namespace tarn::gnome {
namespace {

using pipewire::CursorBitmap;
using pipewire::CursorMetadata;

const int streamA = 0;
const int streamB = 1;

CursorBitmap arrow(int side, int hot)
{
    return {.width = side, .height = side, .hotX = hot, .hotY = hot,
            .argb = std::vector<std::uint32_t>(static_cast<std::size_t>(side * side), 0xff102030u)};
}

TEST(CursorTrackerTest, PlacesThePointerOnTheDesktopFromTheStreamThatSawItLast)
{
    CursorTracker tracker;
    EXPECT_FALSE(tracker.location()); // nothing captured yet

    // Stream A: a monitor at (1920, 0) at scale 2, so its pixels are half a logical pixel.
    tracker.report(&streamA, {{1920, 0, 1000, 600}, 2.0}, {.inStream = true, .x = 400, .y = 100});
    ASSERT_TRUE(tracker.location());
    EXPECT_EQ(*tracker.location(), (GlobalPoint{2120, 50}));

    // Stream B, at the origin at scale 1, sees it later.
    tracker.report(&streamB, {{0, 0, 1920, 1080}, 1.0}, {.inStream = true, .x = 10, .y = 20});
    EXPECT_EQ(*tracker.location(), (GlobalPoint{10, 20}));

    // A says it is elsewhere: B's place still holds.
    tracker.report(&streamA, {{1920, 0, 1000, 600}, 2.0}, {.inStream = false});
    EXPECT_EQ(*tracker.location(), (GlobalPoint{10, 20}));

    // Off every captured monitor: a place outside all of them.
    tracker.report(&streamB, {{0, 0, 1920, 1080}, 1.0}, {.inStream = false});
    const auto away = tracker.location();
    ASSERT_TRUE(away);
    EXPECT_LT(away->x, 0);

    tracker.forget(&streamA);
    tracker.forget(&streamB);
    EXPECT_FALSE(tracker.location());
}

TEST(CursorTrackerTest, GivesTheNewestPictureInLogicalPixelsWithAHashThatFollowsItsContent)
{
    CursorTracker tracker;
    EXPECT_FALSE(tracker.image());

    tracker.report(&streamA, {{0, 0, 1000, 600}, 2.0}, {.inStream = true, .x = 1, .y = 1, .bitmap = arrow(48, 8)});
    const auto first = tracker.image();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->png.empty());
    EXPECT_EQ(first->width, 24); // 48 pixels of a scale-2 stream
    EXPECT_EQ(first->height, 24);
    EXPECT_EQ(first->hotX, 4);
    EXPECT_EQ(first->hotY, 4);

    // A move without a picture, or with the same picture again, keeps it.
    tracker.report(&streamA, {{0, 0, 1000, 600}, 2.0}, {.inStream = true, .x = 5, .y = 5});
    tracker.report(&streamA, {{0, 0, 1000, 600}, 2.0}, {.inStream = true, .x = 6, .y = 6, .bitmap = arrow(48, 8)});
    EXPECT_EQ(tracker.image()->contentHash, first->contentHash);

    tracker.report(&streamA, {{0, 0, 1000, 600}, 2.0}, {.inStream = true, .x = 6, .y = 6, .bitmap = arrow(48, 2)});
    const auto moved = tracker.image();
    ASSERT_TRUE(moved);
    EXPECT_NE(moved->contentHash, first->contentHash);
    EXPECT_EQ(moved->hotX, 1);

    // An invisible pointer has no picture to send.
    tracker.report(&streamA, {{0, 0, 1000, 600}, 2.0}, {.inStream = true, .x = 6, .y = 6, .bitmap = CursorBitmap{}});
    EXPECT_FALSE(tracker.image());
}

} // namespace
} // namespace tarn::gnome
