/*
 * Checks the key names and text that a receiver may send as remote input. Keys match by exact
 * name, and text is accepted or refused as a whole by its length in UTF-16 units and its encoding.
 * Accepted or not, text can be cut into chunks of up to 20 units that keep each user-visible
 * character in one piece; the expected chunks are written out in full.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/remote_input.h"

namespace tarn {
namespace {

std::string repeat(std::string_view piece, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

TEST(RemoteKeyTest, NamesMatchExactly)
{
    // The order must follow allRemoteKeys, since names and keys are paired by index below.
    const std::string_view names[] = {
        "backspace", "enter", "tab", "escape", "left", "right", "up", "down", "selectAll", "copy", "paste", "undo"};
    ASSERT_EQ(std::size(names), allRemoteKeys.size());
    for (std::size_t i = 0; i < allRemoteKeys.size(); ++i) {
        EXPECT_EQ(text(allRemoteKeys[i]), names[i]);
        EXPECT_EQ(remoteKeyFromText(names[i]), allRemoteKeys[i]);
    }
    for (std::string_view other : {"SelectAll", "selectall", "Enter", "ENTER", "", "return", "enter "}) {
        EXPECT_EQ(remoteKeyFromText(other), std::nullopt) << other;
    }
}

TEST(RemoteTextTest, AcceptsNonEmptyTextUpToTheLimitWithoutNul)
{
    const std::string emoji = "\U0001F600"; // two UTF-16 units
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    // The limit counts UTF-16 units, not bytes or characters: 2048 emoji make 4096 units and pass,
    // one more letter fails, and 4096 CJK characters pass despite their 12288 bytes. The NUL case
    // gives its length explicitly, because a plain C string would end at the NUL.
    const Case cases[] = {
        {"one letter", "a", true},
        {"empty", "", false},
        {"4096 units", std::string(4096, 'a'), true},
        {"4097 units", std::string(4097, 'a'), false},
        {"2048 surrogate pairs", repeat(emoji, 2048), true},
        {"2048 surrogate pairs and a letter", repeat(emoji, 2048) + "a", false},
        {"4096 CJK characters (12288 bytes)", repeat("\u4e2d", 4096), true},
        {"NUL inside", std::string("a\0b", 3), false},
        {"ill-formed UTF-8", "a\xFF", false},
        {"truncated sequence", "a\xE4\xB8", false},
        {"encoded surrogate", "\xED\xA0\x80", false},
        {"overlong slash", "\xC0\xAF", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RemoteText::accepts(c.text), c.accepted) << c.name;
    }
    // Three emoji give 6 units, "ab" gives 2 and the accented letter 1, so 9 in total, although
    // the UTF-8 form takes 16 bytes.
    EXPECT_EQ(RemoteText::utf16Length(repeat(emoji, 3) + "ab\u00e9"), 9u);
}

TEST(RemoteTextTest, ChunksNeverSplitACharacter)
{
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"; // 11 units
    const std::string flag = "\U0001F1EB\U0001F1F7"; // 4 units
    const std::string accented = "e\u0301"; // 2 units, one character
    const std::string rare = "\U00020000"; // a CJK ideograph outside the BMP, 2 units
    // One letter and 25 combining marks, which is more than a whole chunk can hold.
    const std::string stacked = "a" + repeat("\u0301", 25); // one character of 26 units
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> chunks;
    };
    // A chunk closes when the next character would take it past 20 units. Ten letters and the
    // 11-unit family make 21, so the family moves on whole; six jamo syllables of 3 units make 18,
    // and a seventh would make 21. A character above 20 units gets a chunk of its own instead of
    // being cut. Empty text gives no chunks, not one empty chunk.
    const Case cases[] = {
        {"empty", "", {}},
        {"45 ASCII letters", std::string(45, 'x'), {std::string(20, 'x'), std::string(20, 'x'), std::string(5, 'x')}},
        {"exactly 20 units", std::string(20, 'x'), {std::string(20, 'x')}},
        {"21 units", std::string(21, 'x'), {std::string(20, 'x'), "x"}},
        {"surrogate pair at the boundary", std::string(19, 'x') + "\U0001F600",
            {std::string(19, 'x'), "\U0001F600"}},
        {"surrogate pair filling the chunk", std::string(18, 'x') + "\U0001F600" + "y",
            {std::string(18, 'x') + "\U0001F600", "y"}},
        {"ZWJ family", std::string(10, 'x') + family, {std::string(10, 'x'), family}},
        {"flags", repeat(flag, 6), {repeat(flag, 5), flag}},
        {"combining marks", repeat(accented, 11), {repeat(accented, 10), accented}},
        {"CJK", repeat("\u4e2d\u6587", 15), {repeat("\u4e2d\u6587", 10), repeat("\u4e2d\u6587", 5)}},
        {"supplementary ideographs", repeat(rare, 11), {repeat(rare, 10), rare}},
        {"a character longer than a chunk stands alone", "xy" + stacked + "z", {"xy", stacked, "z"}},
        {"Hangul syllables from jamo", repeat("\u1100\u1161\u11A8", 7), {repeat("\u1100\u1161\u11A8", 6), "\u1100\u1161\u11A8"}},
        {"CRLF stays together", std::string(19, 'x') + "\r\n", {std::string(19, 'x'), "\r\n"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RemoteText::chunks(c.text), c.chunks) << c.name;
    }
}

TEST(RemoteTextTest, ChunksOfIllFormedUtf8CarryReplacementCharacters)
{
    // The literal is split in two because "\xFFcd" would be read as one longer hex escape.
    EXPECT_EQ(RemoteText::chunks("ab\xFF" "cd"), std::vector<std::string>{"ab\uFFFDcd"});
    // The two bytes of the cut-off sequence become a single replacement character. It is the 21st
    // unit, so it starts a second chunk.
    EXPECT_EQ(RemoteText::chunks(std::string(20, 'x') + "\xE4\xB8"), (std::vector<std::string>{std::string(20, 'x'), "\uFFFD"}));
}

} // namespace
} // namespace tarn
