/*
 * Tests the rule parser, the pattern matcher and the verdicts on text held in the tests, and the
 * scanner that finds the includes of a source file. Most of the tests walk a table of cases and
 * stream the index or the case into the failure message, so a failing row can be told from the
 * others. The verdict tests build their rules by parsing DEPS text, so a fault in the parser can
 * show up there as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "architecture/include_rules.h"
#include "architecture/source_includes.h"

namespace tarn::architecture {
namespace {

// Parses DEPS text that is expected to be valid. On a parse error the test is marked as failed but
// continues with an empty rule list; error() is evaluated only in that case, as gtest builds the
// message only on failure.
std::vector<IncludeRule> rulesOf(std::string_view text)
{
    auto deps = parseDepsFile(text, "DEPS");
    EXPECT_TRUE(deps.has_value()) << deps.error();
    return deps ? deps->rules : std::vector<IncludeRule>{};
}

TEST(DepsFileTest, ReadsRulesFileSectionsCommentsAndNoparent)
{
    auto deps = parseDepsFile("# The runtime.\n"
                              "+runtime   # its own folder\n"
                              "\n"
                              "-fmt\n"
                              "[*.cpp]\n"
                              "+asio\n"
                              "[*]\n"
                              "  +tl/expected.hpp  \n"
                              "noparent\n",
                              "src/runtime/DEPS");
    ASSERT_TRUE(deps.has_value()) << deps.error();
    EXPECT_TRUE(deps->noParent);
    // Has to be an ASSERT: the loop below indexes `expected` by the number of parsed rules and
    // would read past its end if there were more than four.
    ASSERT_EQ(deps->rules.size(), 4u);
    const struct {
        bool allows;
        const char* pattern;
        const char* fileGlob;
        const char* origin;
    } expected[] = {
        {true, "runtime", "", "src/runtime/DEPS:2"},
        {false, "fmt", "", "src/runtime/DEPS:4"},
        {true, "asio", "*.cpp", "src/runtime/DEPS:6"},
        {true, "tl/expected.hpp", "", "src/runtime/DEPS:8"},
    };
    for (std::size_t i = 0; i < deps->rules.size(); ++i) {
        EXPECT_EQ(deps->rules[i].allows, expected[i].allows) << i;
        EXPECT_EQ(deps->rules[i].pattern, expected[i].pattern) << i;
        EXPECT_EQ(deps->rules[i].fileGlob, expected[i].fileGlob) << i;
        EXPECT_EQ(deps->rules[i].origin, expected[i].origin) << i;
    }
    // The flag must stay off when the directive is absent, or every folder would drop what it
    // inherits.
    EXPECT_FALSE(parseDepsFile("+runtime\n", "DEPS")->noParent);
}

TEST(DepsFileTest, RejectsALineItCannotReadNamingTheLine)
{
    // Each line breaks one rule of the format: no sign, an empty pattern, a blank after the sign,
    // quotes or brackets kept, a trailing slash, an empty or unclosed section, and words around or
    // after a directive.
    for (const char* line : {"runtime", "+", "+ runtime", "+\"runtime/queue.h\"", "+<fmt/format.h>", "+runtime/",
                             "[]", "[*.cpp", "include runtime", "noparent please"}) {
        auto deps = parseDepsFile(std::string("+protocol\n") + line + "\n", "src/session/DEPS");
        ASSERT_FALSE(deps.has_value()) << line;
        EXPECT_EQ(deps.error(), std::string("src/session/DEPS:2: cannot read \"") + line +
                                    "\": a line is +pattern, -pattern, [file glob] or noparent");
    }
}

// The false cases are mostly near misses. "protocolx" and "x264" share only leading characters
// with the pattern's component, "pngconf.h" is not "png.h", and the include "runtime" is shorter
// than its pattern. `Q*` accepts "QtCore/qobject.h" because matching the first component is
// enough.
TEST(IncludePatternTest, MatchesTheWholePathOrItsFirstComponents)
{
    const struct {
        const char* pattern;
        const char* include;
        bool matches;
    } cases[] = {
        {"protocol", "protocol/framing.h", true},
        {"protocol", "protocolx/framing.h", false},
        {"protocol/framing.h", "protocol/framing.h", true},
        {"protocol/framing.h", "protocol/framing.hpp", false},
        {"runtime/queue.h", "runtime", false},
        {"platform/*.h", "platform/connection.h", true},
        {"platform/*.h", "platform/linux/process_signals.h", false},
        {"platform/*.h", "platform/linux/x11/x11_capture.h", false},
        {"platform/linux/x11", "platform/linux/x11/shm_image.h", true},
        {"platform/linux/x11", "platform/linux/x264/x264_encoder.h", false},
        {"platform/linux/*.h", "platform/linux/preferences.h", true},
        {"platform/linux/*.h", "platform/linux/net/tls_psk.h", false},
        {"Q*", "QWidget", true},
        {"Q*", "QtCore/qobject.h", true},
        {"Q*", "fmt/format.h", false},
        {"libav*", "libavcodec/avcodec.h", true},
        {"png.h", "png.h", true},
        {"png.h", "pngconf.h", false},
        {"fmt", "fmt/format.h", true},
        {"tl/expected.hpp", "tl/optional.hpp", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(patternMatches(c.pattern, c.include), c.matches) << c.pattern << " against " << c.include;
    }
}

TEST(IncludePatternTest, KnowsStandardAndSystemHeaders)
{
    // "sys/stat.h", "linux/input.h" and "netinet/in.h" are found through their folder names in the
    // table; the others are listed themselves.
    for (const char* header : {"vector", "cstdint", "string_view", "unistd.h", "sys/stat.h", "linux/input.h",
                               "netinet/in.h", "signal.h", "spawn.h", "pthread.h"}) {
        EXPECT_TRUE(isSystemHeader(header)) << header;
    }
    // "vector2" and "system/file.h" begin with the table entries "vector" and "sys", but a
    // component has to match in full.
    for (const char* header : {"QWidget", "fmt/format.h", "xcb/xcb.h", "asio.hpp", "tl/expected.hpp",
                               "runtime/queue.h", "png.h", "vector2", "system/file.h"}) {
        EXPECT_FALSE(isSystemHeader(header)) << header;
    }
}

// For "platform/linux/x11/shm_image.h" three patterns match, of 8, 14 and 18 characters, and the
// 18 of `platform/linux/x11` decide. `-fmt` and `+fmt` are equally long, so the later `+fmt` wins.
TEST(IncludeVerdictTest, LongestPatternDecidesAndDeeperRulesWinTies)
{
    // As a folder platform/linux/x11 would inherit them: outermost first.
    const auto rules = rulesOf("+platform\n-platform/linux\n-fmt\n+platform/linux/x11\n+fmt\n");
    const struct {
        const char* include;
        bool allowed;
        const char* pattern; // of the deciding rule
    } cases[] = {
        {"platform/connection.h", true, "platform"},
        {"platform/linux/process_signals.h", false, "platform/linux"},
        {"platform/linux/x11/shm_image.h", true, "platform/linux/x11"},
        {"fmt/format.h", true, "fmt"},
    };
    for (const auto& c : cases) {
        const Verdict verdict = judgeInclude(rules, "x11_capture.cpp", c.include);
        EXPECT_EQ(verdict.allowed, c.allowed) << c.include;
        // Stops the test before the next line would dereference a null rule.
        ASSERT_NE(verdict.rule, nullptr) << c.include;
        EXPECT_EQ(verdict.rule->pattern, c.pattern) << c.include;
    }
    // The same tie in the opposite order, which shows that position decides and not a preference
    // for allowing.
    EXPECT_FALSE(judgeInclude(rulesOf("+fmt\n-fmt\n"), "a.cpp", "fmt/format.h").allowed);
}

TEST(IncludeVerdictTest, FileSectionsHoldOnlyForTheFilesTheyName)
{
    // `+runtime` stands before the first section and `+fmt` after `[*]`, so both hold for queue.h.
    // The second `+asio` reaches asio_loop.h but not asio_loop.hpp, because a glob must match the
    // whole file name.
    const auto rules = rulesOf("+runtime\n[*.cpp]\n+asio\n[asio_loop.h]\n+asio\n[*]\n+fmt\n");
    const struct {
        const char* file;
        const char* include;
        bool allowed;
    } cases[] = {
        {"asio_queue.cpp", "asio/post.hpp", true},  {"asio_queue.h", "asio/post.hpp", false},
        {"asio_loop.h", "asio/io_context.hpp", true}, {"asio_loop.hpp", "asio/io_context.hpp", false},
        {"queue.h", "fmt/format.h", true},          {"queue.h", "runtime/clock.h", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(judgeInclude(rules, c.file, c.include).allowed, c.allowed) << c.include << " in " << c.file;
    }
}

// A null rule separates the fallback from a decision by a rule: "vector" is allowed and
// "nlohmann/json.hpp" refused, both without one. The last check shows an explicit rule overriding
// the fallback.
TEST(IncludeVerdictTest, AnIncludeNoRuleMatchesIsAllowedOnlyWhenItIsASystemHeader)
{
    const auto rules = rulesOf("+protocol\n");
    const Verdict standard = judgeInclude(rules, "sender.cpp", "vector");
    EXPECT_TRUE(standard.allowed);
    EXPECT_EQ(standard.rule, nullptr);
    const Verdict library = judgeInclude(rules, "sender.cpp", "nlohmann/json.hpp");
    EXPECT_FALSE(library.allowed);
    EXPECT_EQ(library.rule, nullptr);
    EXPECT_FALSE(judgeInclude(rulesOf("-unistd.h\n"), "main.cpp", "unistd.h").allowed);
}

TEST(SourceIncludesTest, FindsEveryDirectiveWithItsLineOutsideBlockComments)
{
    const auto includes = findIncludes("#pragma once\n"
                                       "#include <fmt/format.h>\n"
                                       "  #  include \"runtime/queue.h\"  // the queue\n"
                                       "// #include \"commented/out.h\"\n"
                                       "/* a block comment\n"
                                       "#include \"inside/comment.h\"\n"
                                       "*/ const char* opener = \"/*\";\n"
                                       "#if defined(TARN_FEATURE)\n"
                                       "#include \"conditional/header.h\"\n"
                                       "#endif\n"
                                       "#include HEADER_MACRO\n"
                                       "#define NOT_AN_INCLUDE 1");
    // A macro include is still reported, with an empty path, so that a caller can complain about
    // it. `written` loses the leading blanks but keeps a trailing comment.
    const struct {
        int line;
        const char* path;
        bool angled;
        const char* written;
    } expected[] = {
        {2, "fmt/format.h", true, "#include <fmt/format.h>"},
        {3, "runtime/queue.h", false, "#  include \"runtime/queue.h\"  // the queue"},
        {9, "conditional/header.h", false, "#include \"conditional/header.h\""},
        {11, "", false, "#include HEADER_MACRO"},
    };
    // The sizes must agree before the loop, which indexes both lists.
    ASSERT_EQ(includes.size(), std::size(expected));
    for (std::size_t i = 0; i < includes.size(); ++i) {
        EXPECT_EQ(includes[i].line, expected[i].line) << i;
        EXPECT_EQ(includes[i].path, expected[i].path) << i;
        EXPECT_EQ(includes[i].angled, expected[i].angled) << i;
        EXPECT_EQ(includes[i].written, expected[i].written) << i;
    }
}

} // namespace
} // namespace tarn::architecture
