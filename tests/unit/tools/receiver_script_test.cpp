/*
 * Checks how script text becomes timed actions, from a single step up to a whole file.
 * parseScriptStep turns one line into a time and an action, and describe flattens that action into
 * text so that one table can compare every kind. parseScript and loadScript handle whole scripts,
 * skip comments and blank lines, and return the steps in time order. Failures are checked for the
 * line number or the step text that a user needs to find the mistake.
 */
#include "tarn-receiver/receiver_script.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace tarn::receiver {
namespace {

using namespace std::chrono_literals;

// What a step sends when it is a fixed message or raw bytes, as text; else a name for it.
std::string describe(const ScriptAction& action)
{
    // The action is a variant, so each alternative is tried in turn. What remains at the end must
    // be a Step::Change, since std::get throws for any other alternative; a new kind of action
    // needs its own branch before that.
    if (const auto* control = std::get_if<Step::SendControl>(&action)) {
        return control->payload;
    }
    if (const auto* raw = std::get_if<Step::SendRaw>(&action)) {
        std::string text = "raw";
        for (std::byte b : raw->bytes) {
            // Bytes are written in decimal, so the hex pair 7b appears as 123 in the expected
            // text.
            text += " " + std::to_string(std::to_integer<int>(b));
        }
        return text;
    }
    if (const auto* touch = std::get_if<Step::SendTouch>(&action)) {
        // std::to_string prints a floating-point number with six decimals, which is why the table
        // expects 1.000000 for an x of 1.
        return "touch " + touch->phase + " " + std::to_string(touch->x) + " " + std::to_string(touch->y);
    }
    if (const auto* hello = std::get_if<Step::SendHello>(&action)) {
        // Only the parts that are set are written, so a bare "hello" shows that size, scale and
        // rotation were all left out.
        return "hello" + (hello->size ? " " + std::to_string(hello->size->first) + "x" + std::to_string(hello->size->second) : "") +
               (hello->scale ? " " + std::to_string(*hello->scale) : "") + (hello->rotated ? " rotated" : "");
    }
    if (std::holds_alternative<Step::SendPing>(action)) return "ping";
    if (std::holds_alternative<Step::SendStats>(action)) return "stats";
    switch (std::get<Step::Change>(action)) {
    case Step::Change::stopPings: return "change stop-pings";
    case Step::Change::silence: return "change silence";
    case Step::Change::stall: return "change stall";
    case Step::Change::close: return "change close";
    }
    // Reached only by a Change value that has no case above.
    return "?";
}

TEST(ScriptStepTest, EachActionBuildsItsMessageOrChange)
{
    struct Case {
        const char* line;
        std::chrono::nanoseconds at;
        std::string expected;
    };
    // A step without "at" runs at 0 s. A raw header is four big-endian bytes: 0x100000 gives 00 10
    // 00 00, shown as 0 16 0 0. Raw hex digits may be grouped freely and in either case, so 7b7D
    // is two bytes. Outer spaces are trimmed, but the double space inside the text input survives
    // and its quotes are escaped.
    const Case cases[] = {
        {R"(at 1.5 send {"type":"kf"})", 1500ms, R"({"type":"kf"})"},
        {"send not json at all ", 0s, "not json at all"},
        {"at 0 kf", 0s, R"({"type":"kf"})"},
        {"  at   2   sleeping  ", 2s, R"({"type":"sleeping"})"},
        {"closing", 0s, R"({"type":"closing"})"},
        {"display-mode side", 0s, R"({"type":"display-mode","mode":"side"})"},
        {"key-input Enter", 0s, R"({"type":"key-input","key":"Enter"})"},
        {R"(text-input héllo "quoted"  twice)", 0s, R"({"type":"text-input","text":"héllo \"quoted\"  twice"})"},
        {"scroll -3.5 1e2", 0s, R"({"type":"scroll","dx":-3.5,"dy":100.0})"},
        {"at 0.25 touch began 1 0.5", 250ms, "touch began 1.000000 0.500000"},
        {"hello", 0s, "hello"},
        {"hello 2532x1170 2", 0s, "hello 2532x1170 2.000000"},
        {"hello 100x100", 0s, "hello 100x100"}, // a size the sender must refuse is still ours to send
        {"at 3 hello rotated", 3s, "hello rotated"},
        {"raw-header 0", 0s, "raw 0 0 0 0"},
        {"raw-header 0x100000", 0s, "raw 0 16 0 0"},
        {"raw-header 4294967295", 0s, "raw 255 255 255 255"},
        {"raw 00 00 00 02 7b7D", 0s, "raw 0 0 0 2 123 125"},
        {"ping", 0s, "ping"},
        {"stats", 0s, "stats"},
        {"at 3 stop-pings", 3s, "change stop-pings"},
        {"silence", 0s, "change silence"},
        {"stall", 0s, "change stall"},
        {"at 100000 close", 100000s, "change close"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto step = parseScriptStep(c.line);
        ASSERT_TRUE(step) << step.error();
        EXPECT_EQ(step->at, c.at);
        EXPECT_EQ(describe(step->action), c.expected);
    }
}

TEST(ScriptStepTest, MalformedStepsAreRefused)
{
    // Many rows sit just past a limit that the table above accepts: 100001 seconds against 100000,
    // and 4294967296 against the largest 32-bit value. Others have a word too few or too many,
    // half a byte of hex, a unit after a number, or a number that is not finite.
    const char* lines[] = {
        "",
        "at 1.5",
        "at -1 kf",
        "at 1.5s kf",
        "at nan kf",
        "at 100001 kf",
        "after 2 kf",
        "kf now",
        "send",
        "text-input",
        "touch began 0.5",
        "touch began 0.5 y",
        "touch began 0.5 inf",
        "scroll 1",
        "key-input",
        "key-input two words",
        "display-mode",
        "hello 1170",
        "hello 1170x-5",
        "hello 1170x2532 big",
        "hello 1170x2532 3 extra",
        "hello rotated 2",
        "raw-header -1",
        "raw-header 4294967296",
        "raw-header 0x",
        "raw 0",
        "raw 0g",
        "raw",
        "close now",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(parseScriptStep(line));
    }
}

TEST(ScriptTest, RunsInTimeOrderKeepingTheWrittenOrderForEqualTimes)
{
    // The lines are deliberately out of order. Sorting by time gives sleeping at 0, then the two
    // steps at 1 as written, then close at 2, so the sort has to be stable. The \r before one line
    // end must not reach the step's text, which also leaves out the "at" part.
    const auto steps = parseScript("# a comment\n"
                                   "at 2 close\r\n"
                                   "\n"
                                   "at 1 kf\n"
                                   "   # an indented comment\n"
                                   "at 1 raw-header 0\n"
                                   "sleeping\n");
    ASSERT_TRUE(steps);
    ASSERT_EQ(steps->size(), 4u);
    EXPECT_EQ((*steps)[0].text, "sleeping");
    EXPECT_EQ((*steps)[1].text, "kf");
    EXPECT_EQ((*steps)[2].text, "raw-header 0");
    EXPECT_EQ((*steps)[3].text, "close");
    EXPECT_EQ((*steps)[3].at, 2s);
}

TEST(ScriptTest, ErrorsNameTheirLine)
{
    const auto steps = parseScript("at 1 kf\n\n# fine so far\nat 2 jump\n");
    ASSERT_FALSE(steps);
    // Blank and comment lines count, so the number matches what an editor shows: the bad step is
    // the fourth line but only the second step.
    EXPECT_EQ(steps.error().line, 4u);
    EXPECT_NE(steps.error().message.find("jump"), std::string::npos);

    // Steps given one by one are identified by their text, so the message must quote the whole
    // step.
    const auto sent = parseSteps({"at 1 kf", "at x kf"});
    ASSERT_FALSE(sent);
    EXPECT_NE(sent.error().message.find("at x kf"), std::string::npos);
}

TEST(ScriptTest, LoadsAFileAndReportsAMissingOne)
{
    const std::string path = ::testing::TempDir() + "tarn-receiver-script-test.txt";
    {
        // The inner scope closes the stream, which flushes the text to disk before loadScript
        // opens the file.
        std::ofstream file(path);
        file << "at 0.5 kf\nat 0.1 ping\n";
    }
    const auto steps = loadScript(path);
    ASSERT_TRUE(steps);
    ASSERT_EQ(steps->size(), 2u);
    EXPECT_EQ((*steps)[0].text, "ping");
    // Removing the file tidies up and also sets up the last check, which loads the same path again
    // and must fail.
    std::remove(path.c_str());

    EXPECT_FALSE(loadScript(path));
}

} // namespace
} // namespace tarn::receiver
