// Mutter's GetCurrentState reply read into the monitors the capture lists, from replies written
// in GVariant's text form.

#include <gtest/gtest.h>

#include <string>

#include "platform/linux/gnome/display_state.h"
#include "platform/linux/gnome/glib_handles.h"

namespace tarn::gnome {
namespace {

// A physical monitor with one mode, current or not.
std::string physical(const std::string& connector, int width, int height, bool current = true)
{
    // One entry of the physical list in reply(): four identifying strings, a list holding a single
    // mode, then the properties. For 2000 by 1200 the mode is called '2000x1200@60' and runs at 60
    // Hz. The value of is-current stands in angle brackets because an a{sv} dictionary holds
    // variants.
    return "(('" + connector + "', 'Vendor', 'Product', 'serial'), [('" + std::to_string(width) + "x" +
           std::to_string(height) + "@60', " + std::to_string(width) + ", " + std::to_string(height) +
           ", 60.0, 1.0, [1.0, 2.0], {'is-current': <" + (current ? "true" : "false") +
           ">})], {'display-name': <'Monitor " + connector + "'>})";
}

// A logical monitor holding one physical one.
std::string logical(const std::string& connector, int x, int y, double scale, unsigned transform, bool primary)
{
    // The four strings repeat what physical() writes, with only the connector varying, so both
    // halves of a reply name the same monitor. std::to_string gives a double six decimals, so a
    // scale of 2.5 is written 2.500000.
    return "(" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(scale) + ", uint32 " +
           std::to_string(transform) + ", " + (primary ? "true" : "false") + ", [('" + connector +
           "', 'Vendor', 'Product', 'serial')], @a{sv} {})";
}

// Several entries are passed as one string with commas between them, and an empty string makes an
// empty list.
VariantPtr reply(const std::string& physicals, const std::string& logicals, const std::string& properties = "@a{sv} {}")
{
    // The @ type prefixes are needed because an empty list has no elements to infer a type from,
    // as when a case passes no physical or no logical monitors. The leading 7 is the serial that
    // the first test expects back.
    const std::string text = "(uint32 7, @a((ssss)a(siiddada{sv})a{sv}) [" + physicals +
                             "], @a(iiduba(ssss)a{sv}) [" + logicals + "], " + properties + ")";
    GError* error = nullptr;
    GVariant* parsed = g_variant_parse(nullptr, text.c_str(), nullptr, nullptr, &error);
    // An ASSERT cannot stand here: it returns without a value, and this function has to return
    // one. The message reads the error, so the error is freed only afterwards.
    EXPECT_NE(parsed, nullptr) << text << ": " << messageOf(error);
    if (error != nullptr) {
        g_error_free(error);
    }
    return sinkVariant(parsed);
}

// The two monitors differ in size, place, scale and primary flag, so a value taken from the wrong
// entry shows.
TEST(DisplayStateTest, ReadsEachShownMonitorWithItsModePlaceScaleAndPrimary)
{
    const auto state = parseCurrentState(
        reply(physical("Meta-0", 1920, 1080) + ", " + physical("Meta-1", 2000, 1200),
              logical("Meta-0", 0, 0, 1.0, 0, false) + ", " + logical("Meta-1", 1920, 0, 2.0, 0, true))
            .get());
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->serial, 7u);
    // Asserted, because the lines below index the list and would run past its end if a monitor
    // were missing.
    ASSERT_EQ(state->monitors.size(), 2u);
    const MutterMonitor& first = state->monitors[0];
    EXPECT_EQ(first.connector, "Meta-0");
    EXPECT_EQ(first.displayName, "Monitor Meta-0");
    EXPECT_EQ(first.width, 1920);
    EXPECT_EQ(first.height, 1080);
    EXPECT_DOUBLE_EQ(first.refreshRate, 60.0);
    EXPECT_FALSE(first.primary);
    EXPECT_EQ(state->bounds(first), (DesktopRect{0, 0, 1920, 1080}));
    const MutterMonitor& second = state->monitors[1];
    EXPECT_TRUE(second.primary);
    EXPECT_DOUBLE_EQ(second.scale, 2.0);
    // 2000 × 1200 pixels at scale 2 cover 1000 × 600 of the desktop.
    EXPECT_EQ(state->bounds(second), (DesktopRect{1920, 0, 1000, 600}));
    // Compares addresses: primary() and find() point into the state's own list, so their results
    // hold only as long as that list does.
    EXPECT_EQ(state->primary(), &second);
    EXPECT_EQ(state->find(second.displayID), &second);
}

// Each case shows the same 2000 × 1200 mode at (10, 20); the place stays as given and only the
// size changes. Layout mode 1 divides the size by the scale, mode 2 leaves it in pixels. Without
// the property the scale divides too: with transform 7 the sides swap to 1200 × 2000, and scale 2
// makes that 600 × 1000.
TEST(DisplayStateTest, LogicalRectanglesFollowLayoutModeAndRotation)
{
    struct Case {
        const char* what;
        double scale;
        unsigned transform;
        const char* properties;
        DesktopRect bounds;
    };
    for (const Case& c : {
             Case{"logical layout, scale 2", 2.0, 0, "{'layout-mode': <uint32 1>}", {10, 20, 1000, 600}},
             Case{"physical layout ignores the scale", 2.0, 0, "{'layout-mode': <uint32 2>}", {10, 20, 2000, 1200}},
             Case{"rotated by 90° swaps the sides", 1.0, 1, "@a{sv} {}", {10, 20, 1200, 2000}},
             Case{"flipped and rotated by 270°", 2.0, 7, "@a{sv} {}", {10, 20, 600, 1000}},
             Case{"upside down keeps them", 1.0, 2, "@a{sv} {}", {10, 20, 2000, 1200}},
         }) {
        const auto state = parseCurrentState(
            reply(physical("DP-1", 2000, 1200), logical("DP-1", 10, 20, c.scale, c.transform, true), c.properties)
                .get());
        ASSERT_TRUE(state) << c.what;
        ASSERT_EQ(state->monitors.size(), 1u) << c.what;
        EXPECT_EQ(state->bounds(state->monitors[0]), c.bounds) << c.what;
    }
}

// A monitor that cannot be used is dropped without failing the reply, so parsing succeeds with an
// empty list. Each case spoils one thing in an otherwise usable pair, so that no other check can
// account for the result.
TEST(DisplayStateTest, LeavesOutMonitorsThatShowNothingOrMakeNoSense)
{
    struct Case {
        const char* what;
        // Owned strings, because physical() and logical() return temporaries that a plain pointer
        // could outlive.
        std::string physicals;
        std::string logicals;
    };
    for (const Case& c : {
             Case{"no current mode", physical("HDMI-1", 1920, 1080, false), logical("HDMI-1", 0, 0, 1.0, 0, true)},
             Case{"in no logical monitor", physical("HDMI-1", 1920, 1080), ""},
             Case{"a logical monitor of an unknown connector", "", logical("HDMI-1", 0, 0, 1.0, 0, true)},
             Case{"a zero scale", physical("HDMI-1", 1920, 1080), logical("HDMI-1", 0, 0, 0.0, 0, true)},
             Case{"an unknown transform", physical("HDMI-1", 1920, 1080), logical("HDMI-1", 0, 0, 1.0, 9, true)},
             Case{"a mode without pixels", physical("HDMI-1", 0, 1080), logical("HDMI-1", 0, 0, 1.0, 0, true)},
             Case{"a mode too large", physical("HDMI-1", 100000, 1080), logical("HDMI-1", 0, 0, 1.0, 0, true)},
             // Found by the fuzzer: one pixel high at scale 2.5 covers no logical pixel at all.
             Case{"less than a logical pixel", physical("HDMI-1", 2000, 1), logical("HDMI-1", 0, 0, 2.5, 0, true)},
         }) {
        const auto state = parseCurrentState(reply(c.physicals, c.logicals).get());
        ASSERT_TRUE(state) << c.what;
        EXPECT_TRUE(state->monitors.empty()) << c.what;
        // The logical monitors in these cases are flagged primary, but a dropped monitor must not
        // come back that way.
        EXPECT_EQ(state->primary(), nullptr) << c.what;
    }
}

// The texts are valid GVariant, so the refusal has to come from the check of the type and not from
// the text parser.
TEST(DisplayStateTest, RefusesRepliesOfAnotherType)
{
    for (const char* text : {"(uint32 1,)", "('Meta-0', 1920, 1080)", "@a{sv} {}"}) {
        GVariant* parsed = g_variant_parse(nullptr, text, nullptr, nullptr, nullptr);
        // A null value is refused as well, so without this check a typing mistake in the text
        // would let the test pass for the wrong reason.
        ASSERT_NE(parsed, nullptr) << text;
        const auto owned = sinkVariant(parsed);
        EXPECT_FALSE(parseCurrentState(owned.get())) << text;
    }
    EXPECT_FALSE(parseCurrentState(nullptr));
}

// The identifier must follow from the connector name alone. Meta-0 comes first at 1920 × 1080 in
// one state and second at 1280 × 720 in the other, so an identifier drawn from index, size or
// place would differ.
TEST(DisplayStateTest, IdentifiersNameConnectorsAlikeInEveryStateAndOrder)
{
    const auto one = parseCurrentState(
        reply(physical("Meta-0", 1920, 1080) + ", " + physical("Meta-1", 800, 600),
              logical("Meta-0", 0, 0, 1.0, 0, true) + ", " + logical("Meta-1", 1920, 0, 1.0, 0, false))
            .get());
    // Later: the other monitor first, the first one gone and back at another size and place.
    const auto two = parseCurrentState(
        reply(physical("Meta-1", 800, 600) + ", " + physical("Meta-0", 1280, 720),
              logical("Meta-1", 0, 0, 1.0, 0, true) + ", " + logical("Meta-0", 800, 0, 1.0, 0, false))
            .get());
    ASSERT_TRUE(one && two);
    // Both sizes are asserted because the results of findConnector() are dereferenced below.
    ASSERT_EQ(one->monitors.size(), 2u);
    ASSERT_EQ(two->monitors.size(), 2u);
    EXPECT_NE(one->monitors[0].displayID, one->monitors[1].displayID);
    EXPECT_EQ(one->findConnector("Meta-0")->displayID, two->findConnector("Meta-0")->displayID);
    EXPECT_EQ(one->findConnector("Meta-1")->displayID, two->findConnector("Meta-1")->displayID);
    EXPECT_EQ(one->findConnector("Meta-0")->displayID, displayIDFor("Meta-0"));
    EXPECT_NE(displayIDFor(""), 0u);
}

} // namespace
} // namespace tarn::gnome
