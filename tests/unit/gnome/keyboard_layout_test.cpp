#include "platform/linux/gnome/keyboard_layout.h"

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tarn::gnome {
namespace {

struct CharacterCase {
    const char* layout;
    char32_t character;
    std::optional<std::uint32_t> keysym; // none: the compositor cannot type it on this layout
};

class CharacterTable : public ::testing::TestWithParam<CharacterCase> {};

TEST_P(CharacterTable, FindsTheKeysymTheCompositorTypes)
{
    const auto& param = GetParam();
    const auto layout = KeyboardLayout::compile(namesOfInputSource(param.layout));
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_EQ((*layout)->keysymFor(param.character), param.keysym)
        << fmt::format("U+{:04X} on {}", static_cast<std::uint32_t>(param.character), param.layout);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CharacterTable,
    ::testing::Values(
        // On the first level, and on the second with Shift.
        CharacterCase{"us", U'a', 0x61}, CharacterCase{"us", U'A', 0x41}, CharacterCase{"us", U'!', 0x21},
        CharacterCase{"us", U' ', 0x20}, CharacterCase{"us", U'\n', 0xff0d}, CharacterCase{"us", U'\t', 0xff09},
        // Not on a US keyboard: pasted instead.
        CharacterCase{"us", U'é', std::nullopt}, CharacterCase{"us", U'你', std::nullopt},
        CharacterCase{"us", U'\U0001F44D', std::nullopt}, CharacterCase{"us", U'\u0301', std::nullopt},
        CharacterCase{"us", U'\u0007', std::nullopt},
        // On the third level with AltGr, and letters of their own.
        CharacterCase{"de", U'@', 0x40}, CharacterCase{"de", U'€', 0x20ac}, CharacterCase{"de", U'ß', 0xdf},
        CharacterCase{"de", U'ä', 0xe4}, CharacterCase{"fr", U'é', 0xe9},
        // A layout whose letters have legacy keysyms, and which has no Latin letters.
        CharacterCase{"ru", U'ж', 0x6d6}, CharacterCase{"ru", U'a', std::nullopt},
        CharacterCase{"de+nodeadkeys", U'^', 0x5e}),
    [](const auto& testCase) {
        std::string layout = testCase.param.layout;
        std::replace(layout.begin(), layout.end(), '+', '_');
        return fmt::format("{}_U{:04X}", layout, static_cast<std::uint32_t>(testCase.param.character));
    });

TEST(KeyboardLayout, FindsTheKeyOfALetterOnALatinLayout)
{
    const auto us = KeyboardLayout::compile({"us", {}, {}});
    ASSERT_TRUE(us);
    constexpr std::uint32_t keyV = 47;
    constexpr std::uint32_t keyA = 30;
    EXPECT_EQ((*us)->keycodeFor(0x76), keyV);
    EXPECT_EQ((*us)->keycodeFor(0x41), keyA); // A is on the second level of the same key
    EXPECT_EQ((*us)->keycodeFor(0x6d6), std::nullopt);
}

TEST(KeyboardLayout, UnknownLayoutFailsToCompile)
{
    EXPECT_FALSE(KeyboardLayout::compile({"no-such-layout", {}, {}}));
}

TEST(KeyboardLayout, SplitsAnInputSourceIntoLayoutAndVariant)
{
    EXPECT_EQ(namesOfInputSource("us"), (KeyboardLayout::Names{"us", "", ""}));
    EXPECT_EQ(namesOfInputSource("de+nodeadkeys"), (KeyboardLayout::Names{"de", "nodeadkeys", ""}));
    EXPECT_EQ(namesOfInputSource("fr+oss_latin9"), (KeyboardLayout::Names{"fr", "oss_latin9", ""}));
}

} // namespace
} // namespace tarn::gnome
