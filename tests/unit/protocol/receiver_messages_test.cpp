/*
 * Checks how a raw control payload becomes one typed message. There are three levels of outcome: a
 * payload that is not a JSON object with a text "type" is an error carrying only its length; a
 * known type whose members break its rules becomes Ignored with that type; and a type that is not
 * known becomes Unknown. The tests go through parse() and mostly through parsedAs(), which unwraps
 * the expected alternative and records a failure otherwise.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "protocol/control_messages.h"
#include "protocol/receiver_messages.h"
#include "unit/session/session_test_support.h"

namespace tarn {
namespace {

namespace M = ReceiverMessage;

tl::expected<ReceivedControl, UnparseableControl> parse(std::string_view text)
{
    return parseReceivedControl(asBytes(text));
}

// The message a payload parses to, failing the test when it does not parse to a T.
template <typename T>
T parsedAs(std::string_view text)
{
    auto parsed = parse(text);
    // The helper returns a value, so it cannot use the fatal ASSERT macros. It records the failure
    // and returns a default T, which means T must be default constructible and the calling test
    // runs on.
    if (!parsed) {
        ADD_FAILURE() << "unparseable: " << text;
        return T{};
    }
    if (const T* message = std::get_if<T>(&*parsed)) {
        return *message;
    }
    ADD_FAILURE() << "parsed to alternative " << parsed->index() << ": " << text;
    return T{};
}

// Builds a stats message nested to the given depth. The object itself is one level, so depth - 1
// arrays go inside: nested(2) gives {"type":"stats","n":[]}. The depth must be at least 2, as "n"
// would have no value otherwise.
std::string nested(std::size_t depth)
{
    return R"({"type":"stats","n":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST(ReceivedControlTest, UnparseablePayloadsReportTheirLength)
{
    // Besides broken JSON, this covers valid JSON that is no object, a "type" that is missing or
    // not text, a byte that is invalid UTF-8, a stray byte after the object, and nesting one level
    // above the limit of 512.
    const std::string cases[] = {
        "",
        "not json",
        R"({"type":"ping")",
        R"(["type","ping"])",
        R"("ping")",
        "{}",
        R"({"type":5})",
        R"({"type":null})",
        R"({"kind":"ping"})",
        "{\"type\":\"text-input\",\"text\":\"\xFF\"}",
        "{\"type\":\"ping\"}\x01",
        nested(513),
    };
    for (const std::string& text : cases) {
        auto parsed = parse(text);
        ASSERT_FALSE(parsed.has_value()) << text;
        // The length counts the bytes of the whole payload, not the position where parsing
        // stopped.
        EXPECT_EQ(parsed.error().length, text.size());
    }
}

TEST(ReceivedControlTest, StatsComeBackWholeAsCompactJson)
{
    auto stats = parsedAs<M::Stats>(R"( { "type" : "stats", "fps" : 59.5, "rtt" : [1, 2], "decoder" : "hw" } )");
    ASSERT_TRUE(stats.json.has_value());
    // No value in the input contains a space, so any space found would be formatting left over
    // from it.
    EXPECT_EQ(stats.json->find(' '), std::string::npos);
    // Both sides are parsed again, so the order of members in the written text does not matter.
    EXPECT_EQ(nlohmann::json::parse(*stats.json),
        nlohmann::json::parse(R"({"type":"stats","fps":59.5,"rtt":[1,2],"decoder":"hw"})"));

    // Nesting up to the limit is still written back for the log.
    auto deep = parsedAs<M::Stats>(nested(512));
    ASSERT_TRUE(deep.json.has_value());
    // nested() writes no spaces, so the compact output must have the same size even if the members
    // change places.
    EXPECT_EQ(deep.json->size(), nested(512).size());
}

TEST(ReceivedControlTest, PingIsAnsweredOnlyWithANumericT)
{
    auto ping = parsedAs<M::Ping>(R"({"type":"ping","t":1700000000000})");
    // Must stop the test when "t" is absent, because the next step dereferences it.
    ASSERT_EQ(ping.t, 1700000000000.0);
    // The time arrives as an integer but is kept as a double, so the pong writes it back with
    // ".0".
    EXPECT_EQ(ControlMessage::pong(*ping.t, 1700000000005.25),
        R"({"type":"pong","t":1700000000000.0,"mt":1700000000005.25})");

    EXPECT_EQ(parsedAs<M::Ping>(R"({"type":"ping"})").t, std::nullopt);
    EXPECT_EQ(parsedAs<M::Ping>(R"({"type":"ping","t":"1700000000000"})").t, std::nullopt);
}

TEST(ReceivedControlTest, HelloMustDecodeAndFitTheSizeRule)
{
    auto hello = parsedAs<M::Hello>(
        R"({"type":"hello","pixelsWide":8192,"pixelsHigh":4882,"scale":2,"id":"X","wifiCode":"123456"})");
    // 8192 by 4882 is the largest height that fits at this width; one row more is refused in the
    // loop below.
    EXPECT_EQ(hello.info.pixelsHigh, 4882);
    EXPECT_EQ(hello.info.id, "X");
    EXPECT_EQ(hello.info.deviceName(), "device");

    // A mistyped width, a missing scale, too many pixels and a scale above the limit all end the
    // same way: the message is Ignored, not reported as unparseable.
    for (const char* text : {R"({"type":"hello","pixelsWide":"1170","pixelsHigh":2532,"scale":3})",
             R"({"type":"hello","pixelsWide":1170,"pixelsHigh":2532})",
             R"({"type":"hello","pixelsWide":8192,"pixelsHigh":4883,"scale":2})",
             R"({"type":"hello","pixelsWide":1170,"pixelsHigh":2532,"scale":4.5})"}) {
        EXPECT_EQ(parsedAs<M::Ignored>(text).type, "hello") << text;
    }
}

TEST(ReceivedControlTest, TouchKeepsPhaseAndOptionalTime)
{
    auto moved = parsedAs<M::Touch>(R"({"type":"touch","phase":"moved","x":0.5,"y":0.25})");
    EXPECT_EQ(moved.phase, "moved");
    EXPECT_EQ(moved.x, 0.5);
    EXPECT_EQ(moved.y, 0.25);
    EXPECT_EQ(moved.t, std::nullopt);

    EXPECT_EQ(parsedAs<M::Touch>(R"({"type":"touch","phase":"began","x":1,"y":0,"t":1700000000000.5})").t,
        1700000000000.5);
    // A "t" that is not a number is no time stamp; the touch itself still counts.
    EXPECT_EQ(parsedAs<M::Touch>(R"({"type":"touch","phase":"ended","x":1,"y":1,"t":"now"})").t, std::nullopt);
    // Phases are the injector's to judge.
    EXPECT_EQ(parsedAs<M::Touch>(R"({"type":"touch","phase":"Began","x":0,"y":0})").phase, "Began");

    // Coordinates are fractions from 0 to 1, ends included. Unlike "t", a missing or mistyped
    // "phase", "x" or "y" drops the whole touch.
    for (const char* text : {R"({"type":"touch","phase":"moved","x":1.0001,"y":0.5})",
             R"({"type":"touch","phase":"moved","x":-0.0001,"y":0.5})",
             R"({"type":"touch","phase":"moved","x":0.5})", R"({"type":"touch","x":0.5,"y":0.5})",
             R"({"type":"touch","phase":1,"x":0.5,"y":0.5})", R"({"type":"touch","phase":"moved","x":"0.5","y":0.5})"}) {
        EXPECT_EQ(parsedAs<M::Ignored>(text).type, "touch") << text;
    }
}

TEST(ReceivedControlTest, ScrollWithinTheStepRule)
{
    // The step limit of 100000 applies in both directions and is itself allowed. Both members are
    // required, and null does not stand for zero.
    auto scroll = parsedAs<M::Scroll>(R"({"type":"scroll","dx":-100000,"dy":10.5})");
    EXPECT_EQ(scroll.dx, -100000.0);
    EXPECT_EQ(scroll.dy, 10.5);
    for (const char* text : {R"({"type":"scroll","dx":0,"dy":100001})", R"({"type":"scroll","dy":3})",
             R"({"type":"scroll","dx":0,"dy":null})"}) {
        EXPECT_EQ(parsedAs<M::Ignored>(text).type, "scroll") << text;
    }
}

TEST(ReceivedControlTest, TextKeyAndModeMustPassTheirRules)
{
    EXPECT_EQ(parsedAs<M::TextInput>(R"({"type":"text-input","text":"h\u00e9llo \ud83d\ude00"})").text,
        "h\u00e9llo \U0001F600");
    EXPECT_EQ(parsedAs<M::KeyInput>(R"({"type":"key-input","key":"selectAll"})").key, RemoteKey::selectAll);
    EXPECT_EQ(parsedAs<M::DisplayMode>(R"({"type":"display-mode","mode":"extend"})").mode, CaptureMode::extend);

    // One unit above the limit of 4096.
    const std::string tooLong = R"({"type":"text-input","text":")" + std::string(4097, 'a') + R"("})";
    const std::pair<std::string, std::string_view> ignored[] = {
        {R"({"type":"text-input","text":""})", "text-input"},
        {R"({"type":"text-input","text":"a\u0000b"})", "text-input"},
        {R"({"type":"text-input","text":42})", "text-input"},
        {tooLong, "text-input"},
        {R"({"type":"key-input","key":"SelectAll"})", "key-input"},
        {R"({"type":"key-input"})", "key-input"},
        {R"({"type":"display-mode","mode":"side"})", "display-mode"},
        {R"({"type":"display-mode","mode":"Mirror"})", "display-mode"},
    };
    for (const auto& [text, type] : ignored) {
        EXPECT_EQ(parsedAs<M::Ignored>(text).type, type) << text;
    }
}

TEST(ReceivedControlTest, AnnouncementsAndUnknownTypes)
{
    EXPECT_TRUE(std::holds_alternative<M::Keyframe>(*parse(R"({"type":"kf"})")));
    EXPECT_TRUE(std::holds_alternative<M::Sleeping>(*parse(R"({"type":"sleeping","extra":1})")));
    EXPECT_TRUE(std::holds_alternative<M::Closing>(*parse(R"({"type":"closing"})")));
    // Types are case sensitive, so "Ping" is Unknown and not a ping. An empty type is still text
    // and so is Unknown too, not unparseable.
    EXPECT_EQ(parsedAs<M::Unknown>(R"({"type":"Ping","t":1})").type, "Ping");
    EXPECT_EQ(parsedAs<M::Unknown>(R"({"type":""})").type, "");
}

} // namespace
} // namespace tarn
