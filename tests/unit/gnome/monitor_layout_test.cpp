// Placing a virtual monitor among Mutter's: where it is asked to go, settled where Mutter takes it
// (touching a monitor, overlapping none, the arrangement starting at 0, 0).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/gnome/monitor_layout.h"

namespace tarn::gnome {
namespace {

PlacedMonitor monitor(const std::string& connector, int width, int height, int x, int y, double scale, bool primary)
{
    MutterMonitor m;
    m.connector = connector;
    m.width = width;
    m.height = height;
    m.x = x;
    m.y = y;
    m.scale = scale;
    m.primary = primary;
    return {m, x, y, scale};
}

struct Placement {
    const char* name;
    std::optional<DisplayPoint> origin; // from the primary monitor's corner
    int addedX, addedY;                 // where the added one ends up
    int mainX, mainY;                   // and the main one
};

// A 1920 × 1080 main monitor and a 2388 × 1668 monitor added at scale 2 (1194 × 834 logical).
class PlaceBeside : public ::testing::TestWithParam<Placement> {};

TEST_P(PlaceBeside, SettlesWhereMutterTakesIt)
{
    const Placement& c = GetParam();
    std::vector<PlacedMonitor> layout{monitor("Meta-0", 1920, 1080, 0, 0, 1, true),
                                      monitor("Meta-1", 2388, 1668, 1920, 0, 1, false)};
    placeBeside(layout, "Meta-1", 2.0, c.origin);
    EXPECT_EQ(layout[1].scale, 2.0);
    EXPECT_EQ(layout[1].x, c.addedX);
    EXPECT_EQ(layout[1].y, c.addedY);
    EXPECT_EQ(layout[0].x, c.mainX);
    EXPECT_EQ(layout[0].y, c.mainY);
    EXPECT_EQ(originOf(layout, "Meta-1"),
              (DisplayPoint{double(c.addedX - c.mainX), double(c.addedY - c.mainY)}));
}

INSTANTIATE_TEST_SUITE_P(
    GnomeLayout, PlaceBeside,
    ::testing::Values(Placement{"NoneRightOfTheMainOne", std::nullopt, 1920, 0, 0, 0},
                      Placement{"TouchingAsAsked", DisplayPoint{1920, 300}, 1920, 300, 0, 0},
                      Placement{"BelowAsAsked", DisplayPoint{200, 1080}, 200, 1080, 0, 0},
                      // Left of or above the main one: the arrangement moves to start at 0, 0.
                      Placement{"LeftOfIt", DisplayPoint{-1194, 0}, 0, 0, 1194, 0},
                      Placement{"AboveItsRightHalf", DisplayPoint{960, -834}, 960, 0, 0, 834},
                      // A re-centred place apart from the main one moves in to touch it.
                      Placement{"ApartMovesInBeside", DisplayPoint{2100, -180}, 1920, 0, 0, 180},
                      Placement{"OverlappingMovesOutToTheNearestEdge", DisplayPoint{1500, 100}, 1920, 100, 0, 0},
                      Placement{"OnlyACornerSharedSlidesToShareAnEdge", DisplayPoint{1920, 1080}, 1920, 1079, 0, 0}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(GnomeLayout, TheOriginCountsFromThePrimaryMonitorWhereverItSits)
{
    std::vector<PlacedMonitor> layout{monitor("Meta-1", 2388, 1668, 0, 0, 2, false),
                                      monitor("Meta-0", 1920, 1080, 1194, 0, 1, true)};
    EXPECT_EQ(originOf(layout, "Meta-1"), (DisplayPoint{-1194, 0}));
    EXPECT_EQ(originOf(layout, "Meta-0"), (DisplayPoint{0, 0}));
    EXPECT_EQ(originOf(layout, "HDMI-1"), std::nullopt);
}

} // namespace
} // namespace tarn::gnome
