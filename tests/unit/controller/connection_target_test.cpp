// Target keys, display serials and the port setting as the cable transports read it.
#include <gtest/gtest.h>

#include "controller/connection_target.h"
#include "fakes/fake_service_discovery.h"

namespace tarn {
namespace {

// A USB target without a UDID stands for the first device and gets the word "first" in the key.
TEST(ConnectionTargetTest, KeysNameTheCaseAndItsPayload)
{
    EXPECT_EQ(ConnectionTarget::usb("00008101-AB").key(), "usb:00008101-AB");
    EXPECT_EQ(ConnectionTarget::usb().key(), "usb:first");
    EXPECT_EQ(ConnectionTarget::wifi(test::browseResult("Anna's iPad", "id-1")).key(), "wifi:Anna's iPad");
}

// The TXT record is left out of the comparison, so a service that changes its record stays the
// same target, while the interface index counts. The last line shows that equal keys do not mean
// equal targets: both sides have the key "usb:first".
TEST(ConnectionTargetTest, WifiTargetsAreEqualByServiceInstanceOnly)
{
    auto withTxt = test::browseResult("Pad", "id-1");
    auto otherTxt = test::browseResult("Pad", "id-2");
    auto otherInterface = withTxt;
    otherInterface.service.interfaceIndex = 2;
    EXPECT_EQ(ConnectionTarget::wifi(withTxt), ConnectionTarget::wifi(otherTxt));
    EXPECT_NE(ConnectionTarget::wifi(withTxt), ConnectionTarget::wifi(otherInterface));
    EXPECT_NE(ConnectionTarget::usb(), ConnectionTarget::usb("first"));
}

// No record, a record without the key and a key without a value all give nothing.
TEST(ConnectionTargetTest, TxtIDNeedsTheKeyWithAValue)
{
    auto result = test::browseResult("Pad");
    EXPECT_EQ(txtID(result), std::nullopt);
    result.txt = TxtRecord{{"other", "x"}};
    EXPECT_EQ(txtID(result), std::nullopt);
    result.txt = TxtRecord{{"id", std::nullopt}};
    EXPECT_EQ(txtID(result), std::nullopt);
    result.txt = TxtRecord{{"id", "abc"}};
    EXPECT_EQ(txtID(result), "abc");
}

TEST(DisplaySerialTest, IsTheFnv1aHashOfTheKey)
{
    struct Case {
        std::string_view key;
        std::uint32_t serial;
    };
    // The empty key returns the hash's starting value, as no byte is mixed in.
    for (auto [key, serial] : {Case{"usb:first", 0x804628D5u}, Case{"", 0x811C9DC5u}, Case{"a", 0xE40C292Cu}}) {
        EXPECT_EQ(displaySerial(key), serial) << key;
    }
}

TEST(DisplaySerialTest, AHashOfZeroBecomesOne)
{
    // Four bytes whose FNV-1a hash is 0 (found by inverting the last multiplication).
    const std::string zeroKey("\xcc\x24\x31\xc4", 4);
    std::uint32_t hash = 0x811C9DC5u;
    for (char c : zeroKey) {
        // The cast matters where char is signed: 0xcc would otherwise widen to 0xffffffcc and
        // change the upper bits of the hash.
        hash = (hash ^ static_cast<std::uint8_t>(c)) * 0x01000193u;
    }
    // Proves that these bytes really hash to 0, so the expectation below tests the replacement by
    // 1 and not an ordinary hash.
    ASSERT_EQ(hash, 0u);
    EXPECT_EQ(displaySerial(zeroKey), 1u);
}

// A minus sign is accepted only for zero: "-0" is 0, "-5" is refused. Spaces on either side are
// refused too, and the twenty nines, too large even for 64 bits, must fail rather than wrap round.
TEST(ParsePortTest, TakesAnOptionalSignAndDigitsUpTo65535)
{
    struct Case {
        std::string_view text;
        std::optional<std::uint16_t> port;
    };
    for (auto [text, port] : {Case{"9000", 9000}, Case{"+80", 80}, Case{"0", 0}, Case{"65535", 65535},
                              Case{"0009", 9}, Case{"-0", 0}, Case{"", std::nullopt}, Case{"abc", std::nullopt},
                              Case{"70000", std::nullopt}, Case{"65536", std::nullopt}, Case{"-5", std::nullopt},
                              Case{" 80", std::nullopt}, Case{"80 ", std::nullopt}, Case{"+", std::nullopt},
                              Case{"99999999999999999999", std::nullopt}}) {
        EXPECT_EQ(parsePort(text), port) << '"' << text << '"';
    }
}

} // namespace
} // namespace tarn
