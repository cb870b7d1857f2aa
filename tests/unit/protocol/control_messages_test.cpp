/*
 * Pins down the JSON text of the control messages and the Base64 encoding used for the cursor
 * image. Fixed messages are compared as whole strings, while those with device names or extreme
 * numbers are parsed back with nlohmann::json to show that they stay valid. Most cases are tables
 * of an input and its expected result, so a new message or edge case is another row.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "protocol/base64.h"
#include "protocol/brand.h"
#include "protocol/control_messages.h"
#include "unit/session/session_test_support.h"

namespace tarn {
namespace {

TEST(ControlMessageTest, WritesEachMessageByteForByte)
{
    struct Case {
        std::string text;
        const char* expected;
    };
    // The ping's drops is the sum of the next two members, 3 + 4 = 7. Cursor positions are rounded
    // to four decimals, so 0.123456 becomes 0.1235 and 0.99999 becomes 1.0000. The cursor image's
    // size has five decimals (17/1728 gives 0.00984) and its anchor three (4/17 gives 0.235).
    const Case cases[] = {
        {ControlMessage::ping({3, 4, 2, 9.0, 50.0, 60}),
            R"({"type":"ping","drops":7,"encDrops":3,"netDrops":4,"pending":2,"inp50":9.0,"inp95":50.0,"capFps":60})"},
        {ControlMessage::ping({}),
            R"({"type":"ping","drops":0,"encDrops":0,"netDrops":0,"pending":0,"inp50":0.0,"inp95":0.0,"capFps":0})"},
        {ControlMessage::pong(1700000000000.0, 1700000000123.5),
            R"({"type":"pong","t":1700000000000.0,"mt":1700000000123.5})"},
        {ControlMessage::welcome(CaptureMode::extend),
            R"({"type":"welcome","pv":2,"min":1,"features":["text-input","display-mode","input-focus"],"mode":"extend"})"},
        {ControlMessage::welcome(CaptureMode::mirror),
            R"({"type":"welcome","pv":2,"min":1,"features":["text-input","display-mode","input-focus"],"mode":"mirror"})"},
        {ControlMessage::displayState(CaptureMode::mirror, false), R"({"type":"display-state","mode":"mirror","ready":false})"},
        {ControlMessage::displayState(CaptureMode::mirror, true), R"({"type":"display-state","mode":"mirror","ready":true})"},
        {ControlMessage::displayState(CaptureMode::extend, false), R"({"type":"display-state","mode":"extend","ready":false})"},
        {ControlMessage::displayState(CaptureMode::extend, true), R"({"type":"display-state","mode":"extend","ready":true})"},
        {ControlMessage::inputFocus(), R"({"type":"input-focus","editable":true})"},
        {ControlMessage::cursor(960.0 / 1920.0, 0.123456), R"({"type":"cursor","x":0.5000,"y":0.1235,"v":1})"},
        {ControlMessage::cursor(0.0, 0.99999), R"({"type":"cursor","x":0.0000,"y":1.0000,"v":1})"},
        {ControlMessage::cursorHidden(), R"({"type":"cursor","v":0})"},
        {ControlMessage::cursorImage(17.0 / 1728.0, 23.0 / 1117.0, 4.0 / 17.0, 4.0 / 23.0,
             testing::bytes({0x89, 'P', 'N', 'G'})),
            R"({"type":"cursorImg","nw":0.00984,"nh":0.02059,"ax":0.235,"ay":0.174,"png":"iVBORw=="})"},
    };
    for (const Case& c : cases) {
        // Comparing text also fixes member order and trailing zeros such as 0.5000, which a parsed
        // comparison would not notice.
        EXPECT_EQ(c.text, c.expected);
    }
}

TEST(ControlMessageTest, UpdateRequiredCarriesTheFourMembers)
{
    // Parsed before comparing, so here the order of the members does not matter.
    auto message = nlohmann::json::parse(ControlMessage::updateRequired("iPhone"));
    EXPECT_EQ(message, nlohmann::json({
                           {"type", "updateRequired"},
                           {"target", "ios"},
                           {"store", "tarndisplay://help"},
                           {"message", "This iPhone app is too old for this Mac. Update Korvane from the App Store to reconnect."},
                       }));
    EXPECT_EQ(Brand::helpURL, "tarndisplay://help");
}

TEST(ControlMessageTest, UpdateRequiredEscapesWhatTheDeviceNameHolds)
{
    // Quotes, backslashes and control characters come back as they were sent; bytes that are
    // not UTF-8 are replaced instead of breaking the JSON.
    auto quoted = nlohmann::json::parse(ControlMessage::updateRequired("\"Pad\"\\\n/\xE4\xB8\xAD"), nullptr, false);
    // With exceptions turned off, a parse error gives a discarded value instead of throwing, so
    // this must hold before a member is read.
    ASSERT_FALSE(quoted.is_discarded());
    EXPECT_EQ(quoted["message"],
        "This \"Pad\"\\\n/\xE4\xB8\xAD app is too old for this Mac. Update Korvane from the App Store to reconnect.");

    // 0xFF never occurs in UTF-8 and 0xC3 lacks its second byte, so each turns into one U+FFFD.
    auto broken = nlohmann::json::parse(ControlMessage::updateRequired("iP\xFF\xC3"), nullptr, false);
    ASSERT_FALSE(broken.is_discarded());
    EXPECT_EQ(broken["message"],
        "This iP\uFFFD\uFFFD app is too old for this Mac. Update Korvane from the App Store to reconnect.");
}

TEST(ControlMessageTest, NumbersStayValidJsonWhateverTheInput)
{
    // JSON has no way to write NaN or infinity, so printing them as they are would break the
    // message for the receiver.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const std::string& text : {ControlMessage::ping({0, 0, 0, nan, inf, 0}), ControlMessage::pong(-inf, 1e300),
             ControlMessage::cursor(nan, -inf), ControlMessage::cursorImage(inf, nan, 1e300, -1e-300, {})}) {
        // Just validity is checked; which number replaces a non-finite one is left open.
        EXPECT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded()) << text;
    }
}

TEST(Base64Test, EncodesTheStandardVectors)
{
    // The lengths cover each remainder of three: one byte left over gives two padding signs, two
    // give one, none gives none. For "f", 0x66 splits into 011001 and 100000, which are Z and g.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64(testing::bytes(plain)), encoded);
    }
    // These bits split into 62, 63, 62, 63, the two values where the standard alphabet differs
    // from the URL one.
    EXPECT_EQ(base64(testing::bytes({0xFB, 0xFF, 0xBF})), "+/+/");
}

} // namespace
} // namespace tarn
