// How a receiver's screen is presented to the desktop in extend mode (name, serial, receiver key,
// size) and where its place is remembered.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/in_memory_preferences.h"
#include "media/display_arrangement.h"
#include "media/extended_display_identity.h"
#include "platform/linux/preferences.h"
#include "support/temp_folder.h"

namespace tarn::testing {
namespace {

// One receiver and session with the identity they must give. The fields down to displaySerial are
// input; the pairs further down hold width first, then height.
struct IdentityCase {
    const char* name;
    std::int64_t pixelsWide;
    std::int64_t pixelsHigh;
    std::string device;
    std::optional<std::string> installID;
    std::string endpointName;
    // The session's serial before orientation changes it. The receiver key uses this unchanged
    // value when there is no install id.
    std::uint32_t displaySerial;
    // Expected:
    std::string displayName;
    // Equal to displaySerial for landscape; for portrait its top bit is flipped.
    std::uint32_t serial;
    std::string receiverKey;
    int pixels[2];
    int points[2];
    double millimetres[2];
};

// Each row isolates one rule: name, serial, key or size. Portrait means higher than wide, so a
// square keeps the landscape serial and the 147x68 mm size.
TEST(ExtendedDisplayIdentity, FollowsTheReceiverAndTheSession)
{
    // Points are half the pixels rounded down, and pixels are twice the points: 1179 gives 589
    // points and so 1178 pixels. Serial 42 is 0x2a, which portrait turns into 0x8000002a. With the
    // top bit already set, 0x80000005 becomes 5, yet its key still reads serial-80000005.
    const std::vector<IdentityCase> cases{
        {"portrait phone", 1179, 2556, "iPhone", "A1", "Living-room iPhone", 42,
         "Tarn Display · Living-room iPhone", 0x8000002a, "A1", {1178, 2556}, {589, 1278}, {68, 147}},
        {"landscape tablet", 2732, 2048, "iPad Pro", "B2", "Studio iPad", 42,
         "Tarn Display · Studio iPad", 42, "B2", {2732, 2048}, {1366, 1024}, {147, 68}},
        {"generic endpoint takes the device", 2388, 1668, "iPad Pro", "C3", "iPhone / iPad", 7,
         "Tarn Display · iPad Pro", 7, "C3", {2388, 1668}, {1194, 834}, {147, 68}},
        {"generic endpoint without device", 2388, 1668, "", "C3", "iPhone / iPad", 7,
         "Tarn Display · device", 7, "C3", {2388, 1668}, {1194, 834}, {147, 68}},
        {"no install id", 2388, 1668, "iPad", std::nullopt, "Desk", 42,
         "Tarn Display · Desk", 42, "serial-0000002a", {2388, 1668}, {1194, 834}, {147, 68}},
        {"portrait wraps the top bit", 1668, 2388, "iPad", std::nullopt, "Desk", 0x80000005,
         "Tarn Display · Desk", 5, "serial-80000005", {1668, 2388}, {834, 1194}, {68, 147}},
        {"square counts as landscape", 1000, 1000, "iPad", "D", "Desk", 9,
         "Tarn Display · Desk", 9, "D", {1000, 1000}, {500, 500}, {147, 68}},
    };
    for (const IdentityCase& c : cases) {
        // The scale is 2.0 in every row, so the expected points are all for that scale.
        ReceiverScreen hello{c.pixelsWide, c.pixelsHigh, 2.0, c.device, c.installID};
        const ExtendedDisplayIdentity identity = extendedDisplayIdentity(hello, c.endpointName, c.displaySerial);
        EXPECT_EQ(identity.name, c.displayName) << c.name;
        EXPECT_EQ(identity.serial, c.serial) << c.name;
        EXPECT_EQ(identity.receiverKey, c.receiverKey) << c.name;
        EXPECT_EQ(identity.pixelsWide, c.pixels[0]) << c.name;
        EXPECT_EQ(identity.pixelsHigh, c.pixels[1]) << c.name;
        EXPECT_EQ(identity.pointsWide(), c.points[0]) << c.name;
        EXPECT_EQ(identity.pointsHigh(), c.points[1]) << c.name;
        EXPECT_EQ(identity.widthMillimetres, c.millimetres[0]) << c.name;
        EXPECT_EQ(identity.heightMillimetres, c.millimetres[1]) << c.name;
    }
}

// Turning the receiver changes only the top bit, 0x1234 against 0x80001234, so the desktop can
// keep separate settings for each orientation. The XOR checks that no other bit differs.
TEST(ExtendedDisplayIdentity, PortraitAndLandscapeOfOneSessionAreTwoMonitors)
{
    const ReceiverScreen landscape{2388, 1668, 2.0, "iPad", "X"};
    const ReceiverScreen portrait{1668, 2388, 2.0, "iPad", "X"};
    const auto a = extendedDisplayIdentity(landscape, "Desk", 0x1234);
    const auto b = extendedDisplayIdentity(portrait, "Desk", 0x1234);
    EXPECT_EQ(a.serial ^ b.serial, 0x80000000u);
    EXPECT_EQ(a.receiverKey, b.receiverKey); // one remembered place for the receiver
}

// A whole scale must keep its ".0", which default number formatting would drop, and a fractional
// one must keep its digit.
TEST(ExtendedDisplayIdentity, HelloLineWritesTheScaleWithADecimal)
{
    const std::vector<std::pair<double, std::string>> cases{
        {3.0, "phone hello: 1179x2556 @3.0x"}, {2.0, "phone hello: 1179x2556 @2.0x"}, {2.5, "phone hello: 1179x2556 @2.5x"}};
    for (const auto& [scale, line] : cases) {
        // The empty device and missing id leave the line unchanged, as it carries only size and
        // scale.
        EXPECT_EQ(phoneHelloLine({1179, 2556, scale, "", std::nullopt}), line);
    }
}

// A stored value and the size of the display about to be made. No expected point means that the
// record must be ignored.
struct StoredCase {
    const char* name;
    nlohmann::json stored; // null: nothing stored
    // Doubles, as in restoreOrigin's results, because re-centring can give halves and one row
    // needs a size beyond int.
    double width;
    double height;
    std::optional<DisplayPoint> expected;
};

// A usable record is an array of exactly four integers within the int range. If the size has
// changed, the result must also lie in that range after re-centring.
TEST(DisplayArrangement, RestoresOnlyAUsableRecord)
{
    // For the rotated row the centre is (1512 + 341.5, 256) = (1853.5, 256), and taking half of
    // 512x683 from it gives (1597.5, -85.5). In the last row the same turn adds 85.5 to an x
    // already at the int maximum, so the result is refused although the stored numbers are fine.
    // The row with the oversized width asks for that same width, so only the range check can
    // refuse it.
    const std::vector<StoredCase> cases{
        {"nothing stored", nullptr, 683, 512, std::nullopt},
        {"three integers", {1512, 0, 683}, 683, 512, std::nullopt},
        {"five integers", {1512, 0, 683, 512, 1}, 683, 512, std::nullopt},
        {"a text among them", {1512, "0", 683, 512}, 683, 512, std::nullopt},
        {"a fraction among them", {1512, 0.5, 683, 512}, 683, 512, std::nullopt},
        {"not an array", "1512,0,683,512", 683, 512, std::nullopt},
        {"same size", {1512, 0, 683, 512}, 683, 512, DisplayPoint{1512, 0}},
        {"left of and above the main display", {-2388, -300, 2388, 1668}, 2388, 1668, DisplayPoint{-2388, -300}},
        {"rotated keeps the centre", {1512, 0, 683, 512}, 512, 683, DisplayPoint{1597.5, -85.5}},
        {"re-centred above", {0, -700, 1000, 700}, 700, 1000, DisplayPoint{150, -850}},
        // Displays sit at int coordinates: numbers beyond that range come from no display.
        {"the int range's own ends", {2147483647, -2147483648LL, 683, 512}, 683, 512,
         DisplayPoint{2147483647, -2147483648.0}},
        {"x past the int range", {2147483648LL, 0, 683, 512}, 683, 512, std::nullopt},
        {"y below the int range", {0, -2147483649LL, 683, 512}, 683, 512, std::nullopt},
        {"a size past the int range", {0, 0, 4294967296LL, 512}, 4294967296.0, 512, std::nullopt},
        {"re-centred past the int range", {2147483647, 0, 683, 512}, 512, 683, std::nullopt},
    };
    for (const StoredCase& c : cases) {
        InMemoryPreferences store;
        // A null case leaves the key out of the store altogether instead of storing a JSON null
        // under it.
        if (!c.stored.is_null()) {
            store.set("displayOrigin.R", c.stored);
        }
        // The caller passes the bare receiver key; the "displayOrigin." prefix is added inside, as
        // the set above shows.
        EXPECT_EQ(DisplayArrangement::restoreOrigin(store, "R", c.width, c.height), c.expected) << c.name;
    }
}

// The preferences file as another program, an older version or a hand may have left it.
TEST(DisplayArrangement, RecordsWithNumbersPastTheIntRangeInTheFileAreNotUsed)
{
    test::TempFolder folder("tarn-origins");
    // Several of these would look plausible if merely narrowed: 3000000000 becomes -1294967296 as
    // a 32-bit int, the lowest 64-bit value becomes 0, and the highest unsigned one becomes -1.
    // The range must therefore be checked before any conversion. The exponent form is parsed as a
    // floating-point number, not an integer.
    test::writeFile(folder / "preferences.json", R"({
        "displayOrigin.usable": [1512, 0, 683, 512],
        "displayOrigin.far": [3000000000, 0, 683, 512],
        "displayOrigin.below": [0, -9223372036854775808, 683, 512],
        "displayOrigin.huge": [0, 18446744073709551615, 683, 512],
        "displayOrigin.edge": [2147483647, 0, 683, 512],
        "displayOrigin.exponent": [1e300, 0, 683, 512]
    })");
    // Reads through the real file store, so the numbers have the types the JSON parser gives them
    // and not those of C++ literals.
    const FilePreferencesStore store(folder / "preferences.json");
    EXPECT_EQ(DisplayArrangement::restoreOrigin(store, "usable", 683, 512), (DisplayPoint{1512, 0}));
    EXPECT_EQ(DisplayArrangement::restoreOrigin(store, "edge", 683, 512), (DisplayPoint{2147483647, 0}));
    // Each bad record is tried at its own size and turned round, since the second goes through
    // re-centring and must not bring a bad number back into use.
    for (const char* key : {"far", "below", "huge", "exponent"}) {
        EXPECT_EQ(DisplayArrangement::restoreOrigin(store, key, 683, 512), std::nullopt) << key;
        EXPECT_EQ(DisplayArrangement::restoreOrigin(store, key, 512, 683), std::nullopt) << key;
    }
    // Turned round at the edge, its kept centre would lie past it.
    EXPECT_EQ(DisplayArrangement::restoreOrigin(store, "edge", 512, 683), std::nullopt);
}

// Fractions are cut toward zero, not rounded or floored: 1512.9 is saved as 1512 and -85.5 as -85.
// Restoring accepts integers only, so saving the fraction would make the record unusable.
TEST(DisplayArrangement, SavesFourTruncatedIntegersPerReceiver)
{
    InMemoryPreferences store;
    DisplayArrangement::saveOrigin(store, "install-1", 1512.9, -85.5, 2388, 1668);
    // A second receiver with its own key, to show that the two records don't disturb each other.
    DisplayArrangement::saveOrigin(store, "serial-0000002a", -1668, 0, 1668, 2388);
    EXPECT_EQ(store.values.at("displayOrigin.install-1"), nlohmann::json({1512, -85, 2388, 1668}));
    EXPECT_EQ(store.values.at("displayOrigin.serial-0000002a"), nlohmann::json({-1668, 0, 1668, 2388}));

    DisplayArrangement::saveOrigin(store, "install-1", 0, 1080, 2388, 1668); // replaces
    EXPECT_EQ(DisplayArrangement::restoreOrigin(store, "install-1", 2388, 1668), (DisplayPoint{0, 1080}));
    // Still the first saved place, though the other receiver's record has been replaced since.
    EXPECT_EQ(DisplayArrangement::restoreOrigin(store, "serial-0000002a", 1668, 2388), (DisplayPoint{-1668, 0}));
}

} // namespace
} // namespace tarn::testing
