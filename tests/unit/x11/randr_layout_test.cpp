// The pure parts of the RandR virtual displays: the modes they make, where a new display goes and
// what moves with it, and which names mark what the program left behind.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/linux/x11/cvt_modeline.h"
#include "platform/linux/x11/randr_layout.h"
#include "platform/linux/x11/randr_names.h"

namespace tarn::x11 {
namespace {

TEST(CvtModeline, MatchesTheStandardAndKeepsOddWidths)
{
    struct Case {
        int width;
        int height;
        Modeline expected;
    };
    // The first two as `cvt -r` gives them; odd widths are kept where `cvt` rounds them up to a
    // multiple of 8 (its vertical timings stay the same).
    const std::vector<Case> cases{
        {1920, 1080, {138'500'000, 1920, 1968, 2000, 2080, 1080, 1083, 1088, 1111}},
        {1672, 2388, {269'750'000, 1672, 1720, 1752, 1832, 2388, 2391, 2401, 2456}},
        {2388, 1668, {262'250'000, 2388, 2436, 2468, 2548, 1668, 1671, 1681, 1716}},
        {1179, 2556, {211'000'000, 1179, 1227, 1259, 1339, 2556, 2559, 2569, 2629}},
    };
    for (const Case& c : cases) {
        const Modeline mode = cvtReducedBlanking(c.width, c.height, 60.0);
        EXPECT_EQ(mode, c.expected) << c.width << "x" << c.height << ": " << mode.pixelClockHz << " " << mode.vTotal;
    }
}

TEST(RandrLayout, PlacesTheNewDisplayAndShiftsTheOthersOutOfNegativeSpace)
{
    const Rect main{0, 0, 1920, 1080};
    struct Case {
        const char* name;
        std::vector<Rect> others;
        std::optional<std::pair<int, int>> origin;
        std::vector<Rect> expectedOthers;
        Rect expectedPlaced;
        int screen[2];
    };
    const std::vector<Case> cases{
        {"right of the main one", {main}, std::nullopt, {main}, {1920, 0, 2388, 1668}, {4308, 1668}},
        {"right of everything", {main, {1920, 0, 1280, 1024}}, std::nullopt, {main, {1920, 0, 1280, 1024}},
         {3200, 0, 2388, 1668}, {5588, 1668}},
        {"left: the main one moves right", {main}, std::pair{-2388, 0}, {{2388, 0, 1920, 1080}}, {0, 0, 2388, 1668},
         {4308, 1668}},
        {"above and left", {main}, std::pair{-100, -1668}, {{100, 1668, 1920, 1080}}, {0, 0, 2388, 1668},
         {2388, 2748}},
        {"below", {main}, std::pair{0, 1080}, {main}, {0, 1080, 2388, 1668}, {2388, 2748}},
    };
    for (const Case& c : cases) {
        const Layout layout = placeDisplay(c.others, main, 2388, 1668, c.origin);
        EXPECT_EQ(layout.others, c.expectedOthers) << c.name;
        EXPECT_EQ(layout.placed, c.expectedPlaced) << c.name;
        EXPECT_EQ(layout.screenWidth, c.screen[0]) << c.name;
        EXPECT_EQ(layout.screenHeight, c.screen[1]) << c.name;
    }
}

// A receiver turned round comes back with its remembered centre, which can put it over its
// neighbour: it goes back to touching that neighbour on the side it was on, once.
TEST(RandrLayout, AnOverlapIsResolvedOnTheSideTheDisplayWasOn)
{
    const Rect main{0, 0, 1920, 1080};
    struct Case {
        const char* name;
        std::pair<int, int> origin; // relative to the main display
        int width;
        int height;
        Rect expected; // in the layout, where the main display may have moved
        Rect expectedMain;
    };
    const std::vector<Case> cases{
        // Landscape 1280 × 720 below the main display, turned to portrait: centre (640, 1440).
        {"below, turned", {280, 800}, 720, 1280, {280, 1080, 720, 1280}, main},
        // Portrait left of it, turned to landscape: centre (−360, 640).
        {"left, turned", {-1000, 280}, 1280, 720, {0, 280, 1280, 720}, {1280, 0, 1920, 1080}},
        {"right, turned", {1640, 280}, 1280, 720, {1920, 280, 1280, 720}, main},
        {"above, turned", {280, -1000}, 720, 1280, {280, 0, 720, 1280}, {0, 1280, 1920, 1080}},
        // Its centre inside the main display: the shortest way out.
        {"centre inside", {1700, 500}, 400, 300, {1920, 500, 400, 300}, main},
        // Touching is no overlap; the same area is a mirror set, left to its own handling.
        {"touching", {1920, 0}, 1280, 720, {1920, 0, 1280, 720}, main},
        {"the same area", {0, 0}, 1920, 1080, main, main},
    };
    for (const Case& c : cases) {
        const Layout layout = placeDisplay({main}, main, c.width, c.height, c.origin);
        EXPECT_EQ(layout.placed, c.expected) << c.name;
        EXPECT_EQ(layout.others, std::vector<Rect>{c.expectedMain}) << c.name;
        // Placing it again where it settled changes nothing: no back and forth.
        const std::pair again{layout.placed.x - layout.others[0].x, layout.placed.y - layout.others[0].y};
        EXPECT_EQ(placeDisplay({main}, main, c.width, c.height, again).placed, layout.placed) << c.name;
    }
}

TEST(RandrLayout, OnlyTheSameAreaIsAMirrorSetAndMovesGoPastEveryNeighbour)
{
    EXPECT_TRUE(showsSameArea({0, 0, 1920, 1080}, {0, 0, 1920, 1080}));
    EXPECT_FALSE(showsSameArea({0, 0, 1920, 1080}, {0, 0, 1920, 1000}));
    EXPECT_FALSE(showsSameArea({0, 0, 1920, 1080}, {100, 0, 1920, 1080}));

    // Pushed out of the main display to the right, it lands on the monitor there and goes on.
    const std::vector<Rect> others{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    EXPECT_EQ(moveOutOfOverlaps({1800, 100, 800, 600}, others), (Rect{3200, 100, 800, 600}));
}

TEST(RandrLayout, AnOriginBeyondTheServersCoordinatesIsHeldToThem)
{
    const Rect main{0, 0, 1920, 1080};
    const Layout far = placeDisplay({main}, main, 1280, 720, std::pair{2147483647, -2147483647});
    EXPECT_EQ(far.placed.x, 32767);
    EXPECT_EQ(far.others[0].y, 32767); // the main display moved down, below the new one's top edge
}

TEST(RandrNames, OnlyNamesOfEndedProcessesAreLeftovers)
{
    const std::string mine = ownName("combined-4308x1668");
    EXPECT_EQ(mine, "TARN-" + std::to_string(::getpid()) + "-combined-4308x1668");
    EXPECT_EQ(ownerOf(mine), ::getpid());
    EXPECT_FALSE(isLeftover(mine)); // this process runs

    for (const char* other : {"DUMMY1", "TARN-", "TARN-12", "TARN-x-1", "TARN--5-a", "1920x1080", "TARN-0-a"}) {
        EXPECT_FALSE(ownerOf(other)) << other;
        EXPECT_FALSE(isLeftover(other)) << other;
    }
    // The largest process number Linux allows, plus one: no such process can run.
    EXPECT_TRUE(isLeftover("TARN-4194305-00000001-2388x1668"));
}

// Monitor names are atoms, which X reads as Latin-1: what toolkits show must be the display's name.
TEST(RandrNames, MonitorNamesAreLatin1)
{
    struct Case {
        std::string utf8;
        std::string latin1;
    };
    const std::vector<Case> cases{
        {"Tarn Display · iPad", "Tarn Display \xb7 iPad"},
        {"Zoë's Ångström", "Zo\xeb's \xc5ngstr\xf6m"},
        {"张的 iPad 👍", "?? iPad ?"},
        {"broken \xc3 and \x80 and \xc1\x81", "broken ? and ? and ?"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(latin1FromUtf8(c.utf8), c.latin1) << c.utf8;
    }
    EXPECT_EQ(utf8FromLatin1("Tarn Display \xb7 iPad"), "Tarn Display · iPad");
    EXPECT_EQ(utf8FromLatin1("DUMMY1"), "DUMMY1");
}

} // namespace
} // namespace tarn::x11
