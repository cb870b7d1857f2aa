/*
 * Checks a bounded pool of reusable video frames and the pixel routines that draw a cursor and
 * convert 32-bit pictures into frames. A frame leaves the pool as a shared pointer; dropping the
 * last one returns it and calls the wake callback, and frames or weak references may outlast the
 * pool's owner. The pixel tests fill flat one-colour pictures, pass them as raw bytes with a row
 * length, and compare single pixels, so an expected value can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/linux/frames/frame_conversion.h"
#include "platform/linux/frames/frame_pool.h"

namespace tarn::frames {
namespace {

TEST(FramePoolTest, HandsOutAtMostCapacityAndWakesWhenOneComesBack)
{
    auto pool = FramePool::make(PixelFormat::nv12, 4, 2, 2);
    std::atomic<int> wakes{0};
    pool->setWake([&] { ++wakes; });
    auto first = pool->acquire();
    auto second = pool->acquire();
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(pool->hasFree());
    // An exhausted pool answers with null at once instead of waiting; the wake callback is how a
    // caller learns when to try again.
    EXPECT_EQ(pool->acquire(), nullptr);

    // Kept for comparing addresses only, since the frame belongs to the pool again after the
    // reset.
    VideoFrame* reused = first.get();
    first.reset();
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_TRUE(pool->hasFree());
    auto third = pool->acquire();
    EXPECT_EQ(third.get(), reused) << "frames are reused, not reallocated";

    // With the callback cleared, the second frame still comes back, but the count stays at 1.
    pool->setWake(nullptr);
    second.reset();
    EXPECT_EQ(wakes.load(), 1);
}

TEST(FramePoolTest, FramesOutliveThePoolsOwner)
{
    auto pool = FramePool::make(PixelFormat::bgra, 2, 2, 1);
    auto frame = pool->acquire();
    pool.reset();
    EXPECT_EQ(frame->width(), 2);
    frame.reset(); // returns to a pool kept alive by the frame itself
}

TEST(FramePoolTest, AWeakReferenceMayOutliveTheFrameAndThePool)
{
    // The frame's bookkeeping lives in the pool's own storage until the last weak reference goes.
    auto pool = FramePool::make(PixelFormat::nv12, 2, 2, 1);
    // The temporary shared pointer dies at the end of this statement, so the frame is back in the
    // pool at once and the weak reference has already expired.
    std::weak_ptr<VideoFrame> weak = pool->acquire();
    EXPECT_TRUE(weak.expired());
    auto again = pool->acquire();
    ASSERT_TRUE(again) << "the frame came back although a weak reference remains";
    std::weak_ptr<VideoFrame> second = again;
    again.reset();
    pool.reset();
    EXPECT_TRUE(second.expired());
    // Both weak references go after the pool's handle, so the bookkeeping they point to has to
    // last until here.
    weak.reset();
    second.reset();
}

// Rows are packed without padding, so the row length passed on is four bytes per pixel: 16 for
// width 4, 32 for 8 and 256 for 64. Widening before the multiplication keeps the product out of
// int.
std::vector<std::uint32_t> picture(int width, int height, std::uint32_t bgrx)
{
    return std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, bgrx);
}

TEST(CompositeCursorTest, BlendsPremultipliedPixelsAndClipsAtEveryEdge)
{
    // A 2×2 cursor: opaque white, clear, half-transparent black (premultiplied: 0x80000000), opaque red.
    const CursorImage cursor{.width = 2, .height = 2, .argb = {0xffffffff, 0x00000000, 0x80000000, 0xffff0000}};
    const std::uint32_t grey = 0x00646464;
    // Premultiplied blending adds the cursor colour to what its alpha leaves of the picture. The
    // half-transparent black leaves 127/255 of grey 100, about 50, which is the 0x32 expected at
    // pixel 1,2.
    const struct {
        int left, top;
        int x, y;              // a pixel of the picture
        std::uint32_t expected; // its colour afterwards (X byte ignored)
    } cases[] = {
        {1, 1, 1, 1, 0xffffff}, {1, 1, 2, 1, 0x646464}, {1, 1, 1, 2, 0x323232}, {1, 1, 2, 2, 0xff0000},
        {-1, -1, 0, 0, 0xff0000}, // only the bottom-right pixel is inside
        {3, 3, 3, 3, 0xffffff},   // only the top-left pixel is inside
        {5, 5, 3, 3, 0x646464},   // wholly outside: nothing drawn
    };
    for (const auto& c : cases) {
        // A fresh picture per case, since the cursor is drawn in place.
        auto pixels = picture(4, 4, grey);
        compositeCursor(reinterpret_cast<std::uint8_t*>(pixels.data()), 16, 4, 4, cursor, c.left, c.top);
        EXPECT_EQ(pixels[static_cast<std::size_t>(c.y) * 4 + c.x] & 0xffffff, c.expected)
            << "cursor at " << c.left << "," << c.top << ", pixel " << c.x << "," << c.y;
    }
}

TEST(ConvertBgrxTest, BgraFramesAreOpaqueAtAnySize)
{
    const auto pixels = picture(8, 8, 0x00336699);
    // The first size is a plain copy, the second halves the picture. The source's X byte is 0, so
    // the 0xff on top in the result has to come from the conversion.
    for (const int size : {8, 4}) {
        VideoFrame frame(PixelFormat::bgra, size, size);
        ConversionScratch scratch;
        convertBgrx({reinterpret_cast<const std::uint8_t*>(pixels.data()), 32, 8, 8}, frame, scratch);
        const auto* out = reinterpret_cast<const std::uint32_t*>(frame.plane(0).data());
        for (int i = 0; i < size * size; ++i) {
            ASSERT_EQ(out[i], 0xff336699u) << "size " << size << " pixel " << i;
        }
    }
}

TEST(ConvertBgrxTest, EveryScaleMethodGivesTheSameFlatColour)
{
    const auto pixels = picture(64, 48, 0x00808080);
    for (const auto method : {ScaleMethod::scaleThenConvert, ScaleMethod::convertThenScale, ScaleMethod::viaI420}) {
        VideoFrame frame(PixelFormat::nv12, 48, 36);
        ConversionScratch scratch;
        convertBgrx({reinterpret_cast<const std::uint8_t*>(pixels.data()), 256, 64, 48}, frame, scratch, method);
        const auto* y = reinterpret_cast<const std::uint8_t*>(frame.plane(0).data());
        const auto* uv = reinterpret_cast<const std::uint8_t*>(frame.plane(1).data());
        // Grey 128 in BT.601 limited range: Y 126, U and V 128.
        EXPECT_NEAR(y[17 * 48 + 20], 126, 1) << static_cast<int>(method);
        EXPECT_NEAR(uv[8 * 48 + 20], 128, 1) << static_cast<int>(method);
        EXPECT_NEAR(uv[8 * 48 + 21], 128, 1) << static_cast<int>(method);
    }
}

} // namespace
} // namespace tarn::frames
