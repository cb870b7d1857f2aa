/*
 * Checks the small value types of the protocol: capture modes, stream qualities, the decoded hello
 * of a phone, and endpoint descriptions. The enum tests go from text to value and back and demand
 * exact spelling. The hello tests feed parsed JSON to decodePhoneInfo(), which returns either a
 * complete PhoneInfo or an error naming the kind of problem and the member at fault. Decoding
 * checks presence and type only; ranges are left to a later step.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "protocol/capture_mode.h"
#include "protocol/phone_info.h"
#include "protocol/sender_transport.h"
#include "protocol/stream_quality.h"

namespace tarn {
namespace {

TEST(CaptureModeTest, ReadsExactlyTheTwoLowerCaseTexts)
{
    EXPECT_EQ(captureModeFromText("mirror"), CaptureMode::mirror);
    EXPECT_EQ(captureModeFromText("extend"), CaptureMode::extend);
    // Matching is exact: other capitals, a trailing space and the empty text are all refused
    // rather than corrected.
    for (std::string_view other : {"Mirror", "EXTEND", "", "extend ", "side"}) {
        EXPECT_EQ(captureModeFromText(other), std::nullopt) << other;
    }
    EXPECT_EQ(text(CaptureMode::mirror), "mirror");
    EXPECT_EQ(text(CaptureMode::extend), "extend");
}

TEST(StreamQualityTest, EachCaseTakesItsRowOfTheTables)
{
    struct Row {
        StreamQuality quality;
        std::string_view raw;
        double scale;
        std::int64_t bitRate;
        std::string_view label;
        std::string_view description;
    };
    // Rows must stand in the order of allStreamQualities, because the loop below pairs the two by
    // index. Adding a quality means adding its row at the same position.
    const Row rows[] = {
        {StreamQuality::best, "best", 1.0, 18'000'000, "\u9ad8\u6e05 \u00b7 \u539f\u751f\u5206\u8fa8\u7387",
            "\u4fdd\u6301\u8bbe\u5907\u539f\u751f\u50cf\u7d20\uff0c\u4f18\u5148\u4fdd\u8bc1\u6587\u5b57\u6e05\u6670\u3002"},
        {StreamQuality::balanced, "balanced", 0.75, 10'000'000, "\u5747\u8861 \u00b7 75% \u5206\u8fa8\u7387",
            "\u4f7f\u7528\u539f\u751f\u5206\u8fa8\u7387\u7684 75%\uff0c\u51cf\u5c11\u4f20\u8f93\u91cf\u3002"},
        {StreamQuality::fast, "fast", 0.5, 6'000'000, "\u6d41\u7545 \u00b7 50% \u5206\u8fa8\u7387",
            "\u4f7f\u7528\u539f\u751f\u5206\u8fa8\u7387\u7684 50%\uff0c\u964d\u4f4e\u4f20\u8f93\u91cf\u548c\u5ef6\u8fdf\u3002"},
    };
    // This has to stop the test on a mismatch, since the loop would otherwise index past the end
    // of the shorter list.
    ASSERT_EQ(allStreamQualities.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(allStreamQualities[i], row.quality);
        EXPECT_EQ(text(row.quality), row.raw);
        EXPECT_EQ(streamQualityFromText(row.raw), row.quality);
        // Exact comparison of doubles is fine here, as 1.0, 0.75 and 0.5 have exact binary forms.
        EXPECT_EQ(scale(row.quality), row.scale);
        EXPECT_EQ(averageBitRate(row.quality), row.bitRate);
        EXPECT_EQ(labelKey(row.quality), row.label);
        EXPECT_EQ(descriptionKey(row.quality), row.description);
    }
    EXPECT_EQ(streamQualityFromText("Best"), std::nullopt);
    EXPECT_EQ(streamQualityFromText("medium"), std::nullopt);
}

// The expected result for the JSON in DecodesEveryField; the two must be changed together. There
// the scale is written as the integer 3 and must still decode to 3.0.
PhoneInfo fullHello()
{
    PhoneInfo info;
    info.pixelsWide = 1170;
    info.pixelsHigh = 2532;
    info.scale = 3.0;
    info.device = "iPhone14,5";
    info.id = "A1B2";
    info.wifiCode = "123456";
    info.pv = 2;
    return info;
}

TEST(PhoneInfoTest, DecodesEveryField)
{
    // The members "type" and "extra" have no place in PhoneInfo and must not make decoding fail.
    auto decoded = decodePhoneInfo(nlohmann::json::parse(R"({"type":"hello","pixelsWide":1170,
        "pixelsHigh":2532,"scale":3,"device":"iPhone14,5","id":"A1B2","wifiCode":"123456","pv":2,"extra":[1]})"));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, fullHello());
}

TEST(PhoneInfoTest, MissingOptionalsReadAsTheirDefaults)
{
    // A missing optional member and one set to null mean the same. The fields stay empty, and only
    // the accessors fill in defaults: the name "device" and protocol version 1.
    for (const char* text : {R"({"pixelsWide":390,"pixelsHigh":844,"scale":3})",
             R"({"pixelsWide":390,"pixelsHigh":844,"scale":3,"device":null,"id":null,"wifiCode":null,"pv":null})"}) {
        SCOPED_TRACE(text);
        auto decoded = decodePhoneInfo(nlohmann::json::parse(text));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->device, std::nullopt);
        EXPECT_EQ(decoded->id, std::nullopt);
        EXPECT_EQ(decoded->wifiCode, std::nullopt);
        EXPECT_EQ(decoded->pv, std::nullopt);
        EXPECT_EQ(decoded->deviceName(), "device");
        EXPECT_EQ(decoded->protocolVersion(), 1);
    }
}

TEST(PhoneInfoTest, AcceptsWholeNumbersInEitherWireForm)
{
    // A number such as 1170.0 counts as an integer because it has no fractional part. A pv of 0.0
    // decodes to 0, and protocolVersion() then returns 0, not the default 1, which is only for an
    // absent value.
    auto decoded = decodePhoneInfo(
        nlohmann::json::parse(R"({"pixelsWide":1170.0,"pixelsHigh":-5,"scale":2.5,"pv":0.0})"));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->pixelsWide, 1170);
    EXPECT_EQ(decoded->pixelsHigh, -5); // the range is ReceiverValidation's to check
    EXPECT_EQ(decoded->scale, 2.5);
    EXPECT_EQ(decoded->pv, 0);
    EXPECT_EQ(decoded->protocolVersion(), 0);
}

TEST(PhoneInfoTest, RejectsMissingOrMistypedMembersAsAWhole)
{
    using Kind = PhoneInfoError::Kind;
    struct Case {
        const char* json;
        Kind kind;
        std::string_view key;
    };
    // A required member that is null is reported as missing, not as mistyped. For integers, a
    // fraction, a boolean, 9223372036854775808 (2^63, one above the signed 64-bit maximum) and
    // 1e19 are all the wrong type. An optional member may be left out, but if present with the
    // wrong type it fails the whole hello. An input that is no object has no member to blame, so
    // its key is empty.
    const Case cases[] = {
        {R"({"pixelsWide":"1170","pixelsHigh":2532,"scale":3})", Kind::wrongType, "pixelsWide"},
        {R"({"pixelsWide":1170,"pixelsHigh":2532})", Kind::missingKey, "scale"},
        {R"({"pixelsHigh":2532,"scale":3})", Kind::missingKey, "pixelsWide"},
        {R"({"pixelsWide":1170,"pixelsHigh":null,"scale":3})", Kind::missingKey, "pixelsHigh"},
        {R"({"pixelsWide":1170.5,"pixelsHigh":2532,"scale":3})", Kind::wrongType, "pixelsWide"},
        {R"({"pixelsWide":true,"pixelsHigh":2532,"scale":3})", Kind::wrongType, "pixelsWide"},
        {R"({"pixelsWide":9223372036854775808,"pixelsHigh":2532,"scale":3})", Kind::wrongType, "pixelsWide"},
        {R"({"pixelsWide":1e19,"pixelsHigh":2532,"scale":3})", Kind::wrongType, "pixelsWide"},
        {R"({"pixelsWide":1170,"pixelsHigh":2532,"scale":"3"})", Kind::wrongType, "scale"},
        {R"({"pixelsWide":1170,"pixelsHigh":2532,"scale":3,"device":7})", Kind::wrongType, "device"},
        {R"({"pixelsWide":1170,"pixelsHigh":2532,"scale":3,"wifiCode":123456})", Kind::wrongType, "wifiCode"},
        {R"({"pixelsWide":1170,"pixelsHigh":2532,"scale":3,"pv":"2"})", Kind::wrongType, "pv"},
        {R"({"pixelsWide":1170,"pixelsHigh":2532,"scale":3,"pv":1.5})", Kind::wrongType, "pv"},
        {R"([1170,2532,3])", Kind::notAnObject, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto decoded = decodePhoneInfo(nlohmann::json::parse(c.json));
        // Stops the test here, because reading error() from a successful result is not allowed.
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().kind, c.kind);
        EXPECT_EQ(decoded.error().key, c.key);
    }
}

TEST(SenderTransportTest, DescribesEndpointsForLogLines)
{
    EXPECT_EQ(describe(HostPortEndpoint{"127.0.0.1", 7000}), "127.0.0.1:7000");
    // An IPv6 address gets brackets, since otherwise its own colons would run into the one before
    // the port.
    EXPECT_EQ(describe(HostPortEndpoint{"::1", 7000}), "[::1]:7000");
    EXPECT_EQ(describe(ServiceEndpoint{"Anna's iPad"}), "Anna's iPad");
}

} // namespace
} // namespace tarn
