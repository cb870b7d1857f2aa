#include <fstream>

#include <gtest/gtest.h>

#include "platform/linux/preferences.h"
#include "support/temp_folder.h"

namespace tarn::testing {
namespace {

TEST(Preferences, ReadsKeysOfTheirOwnTypeOnly)
{
    test::TempFolder folder;
    const auto path = folder.path() / "preferences.json";
    std::ofstream(path) << R"({"pixfmt":"bgra","lowlatency":false,"localCursor":"yes","n":1})";
    const auto defaults = Preferences::load(path);
    EXPECT_EQ(defaults.text("pixfmt"), "bgra");
    EXPECT_EQ(defaults.boolean("lowlatency"), false);
    EXPECT_EQ(defaults.boolean("localCursor"), std::nullopt); // a text is not a Boolean
    EXPECT_EQ(defaults.text("n"), std::nullopt);
    EXPECT_EQ(defaults.text("absent"), std::nullopt);
}

TEST(Preferences, MissingOrMalformedFilesReadAsEmpty)
{
    test::TempFolder folder;
    for (const char* contents : {"", "{", "[1,2]", "\"text\""}) {
        const auto path = folder.path() / "preferences.json";
        std::ofstream(path) << contents;
        EXPECT_EQ(Preferences::load(path).boolean("lowlatency"), std::nullopt) << contents;
    }
    EXPECT_EQ(Preferences::load(folder.path() / "missing.json").text("pixfmt"), std::nullopt);
}

} // namespace
} // namespace tarn::testing
