#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/linux/frames/changed_picture.h"
#include "platform/linux/frames/frame_conversion.h"
#include "platform/linux/frames/frame_pool.h"
#include "platform/linux/frames/kept_picture.h"

namespace tarn::frames {
namespace {

constexpr int width = 64;
constexpr int height = 48;

// A screen of saturated colours that change from pixel to pixel, so that a chroma sample taken
// from the wrong 2 × 2 block or a row off by one shows.
class Screen {
public:
    Screen() : pixels(static_cast<std::size_t>(width) * height)
    {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                at(x, y) = static_cast<std::uint32_t>((x * 37 + y * 11) % 256) << 16 |
                           static_cast<std::uint32_t>((x * 5 + y * 53) % 256) << 8 | static_cast<std::uint32_t>((x * y) % 256);
            }
        }
    }

    std::uint32_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)]; }

    // Paints `area` (clipped to the screen) in a pattern of its own, `seed` telling drawings apart.
    void draw(PixelRect area, std::uint32_t seed)
    {
        for (int y = std::max(area.y, 0); y < std::min(area.y + area.height, height); ++y) {
            for (int x = std::max(area.x, 0); x < std::min(area.x + area.width, width); ++x) {
                at(x, y) = (seed * 2654435761u) ^ static_cast<std::uint32_t>(x * 131 + y * 7919);
            }
        }
    }

    BgrxPicture whole() const { return {reinterpret_cast<const std::uint8_t*>(pixels.data()), width * 4, width, height}; }

    // The part `area` of the screen (even-aligned) as the SHM grab of it gives: rows packed.
    BgrxPicture part(PixelRect area)
    {
        grabbed.clear();
        for (int y = area.y; y < area.y + area.height; ++y) {
            const auto* row = pixels.data() + static_cast<std::size_t>(y) * width + area.x;
            grabbed.insert(grabbed.end(), row, row + area.width);
        }
        return {reinterpret_cast<const std::uint8_t*>(grabbed.data()), area.width * 4, area.width, area.height};
    }

private:
    std::vector<std::uint32_t> pixels;
    std::vector<std::uint32_t> grabbed;
};

bool samePicture(const VideoFrame& a, const VideoFrame& b)
{
    for (int plane = 0; plane < a.planeCount(); ++plane) {
        if (std::memcmp(a.plane(plane).data(), b.plane(plane).data(), a.plane(plane).size()) != 0) {
            return false;
        }
    }
    return true;
}

// Three frames of the screen's size, as a capture's pool holds them.
std::vector<std::unique_ptr<VideoFrame>> framePool(PixelFormat format)
{
    std::vector<std::unique_ptr<VideoFrame>> pool;
    for (int i = 0; i < 3; ++i) {
        pool.push_back(std::make_unique<VideoFrame>(format, width, height));
    }
    return pool;
}

struct Step {
    std::vector<PixelRect> drawn; // what changes on the screen
    bool wholeScreen = false;     // the capture takes the whole picture straight into the frame
    int frame = 0;                // which of the pool's frames shows the picture
};

// What the capture does for each picture: the changed areas into the kept picture and from there
// into a pooled frame, or the whole screen into the frame. Each frame must equal a conversion of
// the whole screen, whichever older picture the pooled frame held.
TEST(KeptPictureTest, FramesEqualAWholeConversionWhicheverPictureTheyHeld)
{
    const std::vector<Step> steps = {
        {{}, true, 0},
        {{{0, 0, 64, 48}}, false, 1}, // the kept picture is rebuilt after a whole frame
        {{{1, 1, 3, 3}, {20, 7, 9, 1}}, false, 2},       // odd corners and a single row
        {{{63, 47, 1, 1}, {0, 45, 5, 3}}, false, 0},      // the last pixel, the bottom edge
        {{{10, 10, 20, 20}, {25, 15, 10, 10}}, false, 1}, // overlapping areas
        {{{33, 0, 1, 48}}, false, 1},                     // the frame that showed the picture before
        {{{5, 30, 31, 11}}, false, 2},
        {{{-4, -4, 8, 8}, {60, 44, 10, 10}}, false, 0}, // reaching beyond the picture
        {{{2, 2, 4, 4}}, true, 1},
        {{{7, 9, 5, 5}}, false, 2},
        {{{40, 3, 7, 13}}, false, 0},
    };
    for (const PixelFormat format : {PixelFormat::nv12, PixelFormat::bgra}) {
        SCOPED_TRACE(format == PixelFormat::nv12 ? "NV12" : "BGRA");
        Screen screen;
        KeptPicture kept(format, width, height);
        const auto pool = framePool(format);
        ConversionScratch scratch;
        std::uint32_t seed = 1;
        for (std::size_t s = 0; s < steps.size(); ++s) {
            SCOPED_TRACE(testing::Message() << "step " << s);
            const Step& step = steps[s];
            ChangedAreas changed(width, height);
            for (const PixelRect& area : step.drawn) {
                screen.draw(area, ++seed);
                changed.add(area);
            }
            VideoFrame& frame = *pool[static_cast<std::size_t>(step.frame)];
            if (step.wholeScreen) {
                convertBgrx(screen.whole(), frame, scratch);
                kept.filledElsewhere(frame);
                EXPECT_FALSE(kept.current());
            } else if (!kept.current()) {
                convertBgrx(screen.whole(), kept.picture(), scratch);
                kept.changedWhole();
                kept.bringUpToDate(frame);
            } else {
                for (const PixelRect& area : changed.areas()) {
                    convertBgrxArea(screen.part(area), kept.picture(), area.x, area.y);
                }
                kept.changedAreas(changed.areas());
                kept.bringUpToDate(frame);
            }
            VideoFrame expected(format, width, height);
            convertBgrx(screen.whole(), expected, scratch);
            EXPECT_TRUE(samePicture(frame, expected));
        }
    }
}

TEST(KeptPictureTest, AFrameOlderThanTheHistoryIsCopiedWhole)
{
    Screen screen;
    KeptPicture kept(PixelFormat::nv12, width, height);
    ConversionScratch scratch;
    convertBgrx(screen.whole(), kept.picture(), scratch);
    kept.changedWhole();
    VideoFrame stale(PixelFormat::nv12, width, height);
    kept.bringUpToDate(stale);
    // More pictures than remembered, each changing a different place.
    for (int i = 0; i <= KeptPicture::historyLength; ++i) {
        const PixelRect area{(i % 8) * 8, (i / 8) * 16, 8, 8};
        screen.draw(area, static_cast<std::uint32_t>(i + 100));
        convertBgrxArea(screen.part(area), kept.picture(), area.x, area.y);
        kept.changedAreas(std::span(&area, 1));
    }
    kept.bringUpToDate(stale);
    VideoFrame expected(PixelFormat::nv12, width, height);
    convertBgrx(screen.whole(), expected, scratch);
    EXPECT_TRUE(samePicture(stale, expected));
}

// A stream that hands over whole pictures with what changed in them: each frame equals a whole
// conversion, whether its areas, the whole picture or a mostly changed one went in, whichever
// older picture the pooled frame held; a change the stream did not report is gone by the next
// whole conversion, at most two seconds later.
TEST(ChangedPictureTest, FramesEqualAWholeConversionAndAnUnreportedChangeLastsAtMostTwoSeconds)
{
    using namespace std::chrono_literals;
    struct Picture {
        std::vector<PixelRect> drawn;
        std::vector<PixelRect> reported; // what the stream says changed; `drawn` when empty
        std::chrono::milliseconds at;
        int frame;
        bool matches; // the frame equals a whole conversion of the screen
    };
    const std::vector<Picture> pictures = {
        {{{0, 0, 64, 48}}, {}, 0ms, 0, true},            // the first: whole
        {{{1, 1, 3, 3}, {20, 7, 9, 1}}, {}, 16ms, 1, true}, // areas, odd corners
        {{{0, 0, 40, 48}}, {}, 33ms, 2, true},           // mostly changed: straight into the frame
        {{{63, 47, 1, 1}}, {}, 50ms, 0, true},           // the kept picture is rebuilt
        {{{10, 10, 4, 4}}, {{40, 40, 2, 2}}, 66ms, 1, false}, // a change left unreported stays…
        {{{44, 2, 2, 2}}, {}, 1000ms, 2, false},
        {{{30, 30, 2, 2}}, {}, 2066ms, 0, true}, // …until the whole picture is converted again
        {{{31, 3, 5, 5}}, {}, 2100ms, 1, true},
    };
    for (const PixelFormat format : {PixelFormat::nv12, PixelFormat::bgra}) {
        SCOPED_TRACE(format == PixelFormat::nv12 ? "NV12" : "BGRA");
        Screen screen;
        ChangedPicture converter(format, width, height);
        const auto pool = framePool(format);
        ConversionScratch scratch;
        std::uint32_t seed = 1;
        for (std::size_t p = 0; p < pictures.size(); ++p) {
            SCOPED_TRACE(testing::Message() << "picture " << p);
            const Picture& picture = pictures[p];
            ChangedAreas changed(width, height);
            if (p == 0) {
                changed.addWhole();
            }
            for (const PixelRect& area : picture.drawn) {
                screen.draw(area, ++seed);
            }
            for (const PixelRect& area : picture.reported.empty() ? picture.drawn : picture.reported) {
                changed.add(area);
            }
            VideoFrame& frame = *pool[static_cast<std::size_t>(picture.frame)];
            converter.convert(screen.whole(), changed, frame, scratch, picture.at);
            VideoFrame expected(format, width, height);
            convertBgrx(screen.whole(), expected, scratch);
            EXPECT_EQ(samePicture(frame, expected), picture.matches);
        }
    }
}

TEST(ChangedAreasTest, AlignsToWholeChromaBlocksInsideThePicture)
{
    const struct {
        PixelRect area;
        PixelRect aligned;
    } cases[] = {
        {{1, 1, 3, 3}, {0, 0, 4, 4}},
        {{2, 4, 6, 2}, {2, 4, 6, 2}},      // already aligned
        {{63, 47, 1, 1}, {62, 46, 2, 2}},  // the last pixel
        {{-3, -1, 6, 4}, {0, 0, 4, 4}},    // clipped at the top-left
        {{60, 40, 10, 10}, {60, 40, 4, 8}}, // clipped at the bottom-right
        {{64, 0, 4, 4}, {}},               // outside
        {{10, 10, 0, 5}, {}},              // empty
    };
    for (const auto& c : cases) {
        EXPECT_EQ(evenAligned(c.area, width, height), c.aligned)
            << c.area.x << "," << c.area.y << " " << c.area.width << "x" << c.area.height;
    }
}

TEST(ChangedAreasTest, ManyAreasBecomeTheirBoundingBoxAndHalfThePictureCountsAsMost)
{
    ChangedAreas changed(width, height);
    for (int i = 0; i <= ChangedAreas::maxAreas; ++i) {
        changed.add({2 * i, i, 2, 2});
    }
    ASSERT_EQ(changed.areas().size(), 1u);
    EXPECT_EQ(changed.areas()[0], (PixelRect{0, 0, 2 * ChangedAreas::maxAreas + 2, ChangedAreas::maxAreas + 2}));
    EXPECT_FALSE(changed.mostOfThePicture());

    changed.clear();
    EXPECT_TRUE(changed.empty());
    changed.add({0, 0, 32, 48});
    EXPECT_FALSE(changed.mostOfThePicture()) << "exactly half";
    changed.add({32, 0, 2, 2});
    EXPECT_TRUE(changed.mostOfThePicture());
    changed.clear();
    changed.addWhole();
    EXPECT_TRUE(changed.whole() && changed.mostOfThePicture());
}

} // namespace
} // namespace tarn::frames
