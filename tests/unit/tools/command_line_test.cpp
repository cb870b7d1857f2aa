/*
 * Checks the table-driven command-line parser, the help text made from such a table, and the early
 * answer to requests for help or the version. A small table with one option of each value kind
 * writes into a struct through its callbacks, and the tests run it under a lenient and a strict
 * set of rules. The parser returns either the options that were given or the sentence of the first
 * fault, which may come from a callback. The help is made from a table of its own.
 */
#include "common/command_line.h"
#include "common/program_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::tools {
namespace {

// What a small tool of each kind of option collects.
struct Collected {
    bool verbose = false;
    std::vector<std::string> names;
    std::optional<std::string> device; // "-" when --device came without a value
};

using Value = std::optional<std::string_view>;
using Result = std::optional<std::string>;

// A callback returns an empty result when it has taken the option, or the sentence with which
// parsing is to fail.
constexpr std::array<CommandOption<Collected>, 3> table{{
    {"--verbose", OptionValue::none, "", "say more",
     [](Collected& c, Value) -> Result {
         c.verbose = true;
         return {};
     }},
    {"--name", OptionValue::required, "NAME", "a name; not \"bad\"",
     [](Collected& c, Value v) -> Result {
         // Read without a check because the parser refuses a --name without a value before it gets
         // here, with "--name needs a value".
         if (*v == "bad") return "--name takes a good name";
         c.names.emplace_back(*v);
         return {};
     }},
    {"--device", OptionValue::optional, "[ID]", "a device",
     [](Collected& c, Value v) -> Result {
         // An option given without a value arrives as nullopt and is stored as "-", so it stays
         // distinct from an option never given, which leaves the field empty.
         c.device = v ? std::string(*v) : "-";
         return {};
     }},
}};

// The defaults accept --name=a as well as --name a, and let options repeat.
constexpr CommandLineRules lenient{};
// With inline values off, --name=a is not split at all: the whole word is unknown and is quoted in
// full.
constexpr CommandLineRules strict{.unknownWord = "unknown argument", .inlineValues = false, .refuseRepeats = true};

TEST(CommandLineTest, TakesEachKindOfOptionInBothSpellingsWhereAllowed)
{
    struct Case {
        std::vector<std::string_view> arguments;
        CommandLineRules rules;
        Collected expected;
        GivenOptions given;
    };
    // The given options name each option once, however often it came: --name=a --name b=c collects
    // two names but lists --name a single time. An optional value leaves a following option alone,
    // yet takes whatever is attached, so --device=--x stores "--x".
    const Case cases[] = {
        {{}, lenient, {}, {}},
        {{"--verbose", "--name", "a"}, strict, {true, {"a"}, {}}, {"--verbose", "--name"}},
        {{"--name", "--verbose"}, strict, {false, {"--verbose"}, {}}, {"--name"}}, // a required value is any word
        {{"--name=a", "--name", "b=c"}, lenient, {false, {"a", "b=c"}, {}}, {"--name"}},
        {{"--name="}, lenient, {false, {""}, {}}, {"--name"}},
        {{"--device"}, strict, {false, {}, "-"}, {"--device"}},
        {{"--device", "phone-7"}, strict, {false, {}, "phone-7"}, {"--device"}},
        {{"--device", "--verbose"}, strict, {true, {}, "-"}, {"--device", "--verbose"}}, // not another option
        {{"--device=--x"}, lenient, {false, {}, "--x"}, {"--device"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        // Fresh for each row, since the --name callback appends to what is already there.
        Collected collected;
        const auto given = parseCommandLine(table, c.arguments, c.rules, collected);
        ASSERT_TRUE(given) << given.error();
        EXPECT_EQ(*given, c.given);
        EXPECT_EQ(collected.verbose, c.expected.verbose);
        EXPECT_EQ(collected.names, c.expected.names);
        EXPECT_EQ(collected.device, c.expected.device);
    }
}

TEST(CommandLineTest, RefusesWithTheSentenceOfTheFirstFault)
{
    struct Case {
        std::vector<std::string_view> arguments;
        CommandLineRules rules;
        std::string_view error;
    };
    // Where inline values are allowed, the word is split before the lookup, so --loud=1 is
    // reported as --loud. The last two rows hold the same two faults in opposite order, and the
    // sentence changes with them.
    const Case cases[] = {
        {{"--loud"}, lenient, "unknown option --loud"},
        {{"--loud=1"}, lenient, "unknown option --loud"},
        {{"extra"}, strict, "unknown argument extra"},
        {{"--name=a"}, strict, "unknown argument --name=a"},
        {{"--name"}, lenient, "--name needs a value"},
        {{"--verbose=yes"}, lenient, "--verbose takes no value"},
        {{"--name", "a", "--name", "b"}, strict, "--name given twice"},
        {{"--verbose", "--verbose"}, strict, "--verbose given twice"},
        {{"--name", "bad", "--loud"}, lenient, "--name takes a good name"}, // the first fault wins
        {{"--loud", "--name", "bad"}, lenient, "unknown option --loud"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        Collected collected;
        const auto given = parseCommandLine(table, c.arguments, c.rules, collected);
        ASSERT_FALSE(given);
        EXPECT_EQ(given.error(), c.error);
    }
}

TEST(CommandLineTest, RepeatsAreTakenInOrderUnlessRefused)
{
    Collected collected;
    const std::vector<std::string_view> arguments{"--name", "a", "--verbose", "--name", "b", "--verbose"};
    ASSERT_TRUE(parseCommandLine(table, arguments, lenient, collected));
    EXPECT_EQ(collected.names, (std::vector<std::string>{"a", "b"}));
}

TEST(CommandLineTest, HelpListsTheOptionsInAColumnAndJoinsThoseWithoutHelp)
{
    // The callbacks may be null because the help is built from names, placeholders and texts
    // alone.
    constexpr std::array<CommandOption<Collected>, 5> documented{{
        {"--pv", OptionValue::required, "N", "the version", nullptr},
        {"--no-pv", OptionValue::none, "", "", nullptr},
        {"--save-frames", OptionValue::required, "DIR", "save the pictures\nin DIR", nullptr},
        {"--a-very-long-option", OptionValue::required, "VALUE", "still two blanks before the help", nullptr},
        {"--help", OptionValue::none, "", "this text", nullptr},
    }};
    // Help starts at column 24: two blanks and the 16 characters of "--pv N | --no-pv" make 18,
    // then six blanks follow. Lines after a break are indented to the same column. The long option
    // already ends at 28, so it gets two blanks and its help begins at 30.
    EXPECT_EQ(optionHelp(documented),
              "  --pv N | --no-pv      the version\n"
              "  --save-frames DIR     save the pictures\n"
              "                        in DIR\n"
              "  --a-very-long-option VALUE  still two blanks before the help\n"
              "  --help                this text\n");
}

TEST(ProgramInfoTest, HelpAndVersionAreAnsweredWhateverElseTheLineHolds)
{
    struct Case {
        std::vector<std::string_view> words;
        InfoRequest request;
    };
    // The earliest request on the line wins, and unknown options before it do not matter. Words
    // are compared whole, so --helpful asks for nothing.
    const Case cases[] = {
        {{"--help"}, InfoRequest::help},
        {{"-h"}, InfoRequest::help},
        {{"--version"}, InfoRequest::version},
        {{"--tcp", "127.0.0.1:1", "--help"}, InfoRequest::help},
        {{"--bogus", "-h"}, InfoRequest::help},
        {{"--version", "--help"}, InfoRequest::version},
        {{"-h", "--version"}, InfoRequest::help},
        {{"--tcp", "127.0.0.1:1"}, InfoRequest::none},
        {{"--helpful"}, InfoRequest::none},
        {{}, InfoRequest::none},
    };
    for (const auto& c : cases) {
        // The row without words has no front() to print, hence the check.
        EXPECT_EQ(infoRequest(c.words), c.request) << (c.words.empty() ? "" : c.words.front());
    }
    EXPECT_TRUE(versionLine("tarn-send").starts_with("tarn-send "));
    // Checks only that something follows the name, so the test holds for whatever version is
    // built.
    EXPECT_GT(versionLine("tarn-send").size(), std::string("tarn-send ").size());
}

} // namespace
} // namespace tarn::tools
