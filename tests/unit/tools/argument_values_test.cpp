/*
 * Checks the parsers that turn command-line text into a host with a port, a bare port or a 32-byte
 * key. Each test runs a table of texts through one parser, and an empty result means that the text
 * was refused. Accepted addresses are also formatted again, which holds parser and formatter to
 * being inverses of each other.
 */
#include "common/argument_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace tarn::tools {
namespace {

TEST(HostPortTest, ParsesAndFormatsBothAddressFamilies)
{
    struct Case {
        std::string_view text;
        std::optional<HostPort> expected;
    };
    // Brackets belong to the text, not to the host: "[::1]:65535" gives the host "::1", and the
    // formatter has to put them back. A zone such as %eth0 stays in the host.
    const Case cases[] = {
        {"127.0.0.1:5000", HostPort{"127.0.0.1", 5000}},
        {"localhost:0", HostPort{"localhost", 0}},
        {"[::1]:65535", HostPort{"::1", 65535}},
        {"[fe80::1%eth0]:7", HostPort{"fe80::1%eth0", 7}},
        {":5000", std::nullopt},
        {"[::1]5000", std::nullopt},
        {"[]:5000", std::nullopt},
        {"::1:5000", std::nullopt}, // a bare IPv6 address: which colon begins the port?
        {"[::1:5000", std::nullopt},
        {"host]:5000", std::nullopt},
        {"host", std::nullopt},
        {"host:-1", std::nullopt},
        {"host:-0", std::nullopt},
        {"host:+5", std::nullopt},
        {"host: 5", std::nullopt},
        {"host:5x", std::nullopt},
        {"host:65536", std::nullopt},
        {"host:", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseHostPort(c.text);
        EXPECT_EQ(parsed, c.expected);
        if (parsed) {
            // Works for these rows because their ports are written without leading zeros, which a
            // number cannot remember.
            EXPECT_EQ(formatHostPort(*parsed), c.text);
        }
    }
}

TEST(HostPortTest, PortsAreDecimalDigitsUpTo65535)
{
    struct Case {
        std::string_view text;
        std::optional<std::uint16_t> expected;
    };
    // 4294967296 is 2^32 and would wrap to 0 in 32 bits, so the range check must not rely on a
    // wrapped value. "0080" is plain decimal 80, not octal.
    const Case cases[] = {
        {"0", 0},
        {"7000", 7000},
        {"0080", 80},
        {"65535", 65535},
        {"65536", std::nullopt},
        {"4294967296", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"1 ", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsePort(c.text), c.expected);
    }
}

TEST(KeyHexTest, ReadsThirtyTwoBytesFromSixtyFourDigitsOfEitherCase)
{
    // Byte i is written as the number i, so a swapped or skipped pair shows at once. The letters
    // are small in 0a to 0f and capital in 1A to 1F.
    const std::string digits = "000102030405060708090a0b0c0d0e0f101112131415161718191A1B1C1D1E1F";
    const auto key = parseKeyHex(digits);
    ASSERT_TRUE(key);
    for (std::size_t i = 0; i < key->size(); ++i) {
        EXPECT_EQ((*key)[i], i);
    }
    const auto highest = parseKeyHex(std::string(64, 'F'));
    ASSERT_TRUE(highest);
    for (auto byte : *highest) {
        EXPECT_EQ(byte, 0xff);
    }
}

TEST(KeyHexTest, RefusesAnythingButSixtyFourHexDigits)
{
    const std::string digits(64, '0');
    // The rows that replace two digits keep the length at 64, so only their characters can get
    // them refused. General number parsers often accept a sign, leading blanks or 0x, which must
    // not happen here.
    const std::string cases[] = {
        "",
        digits.substr(2),                  // 62 digits
        digits.substr(1),                  // 63
        digits + "0",                      // 65
        digits + "00",                     // 66
        "0g" + digits.substr(2),           // not hexadecimal
        "+1" + digits.substr(2),           // a sign
        "-1" + digits.substr(2),
        " 1" + digits.substr(2),           // blanks
        digits.substr(2) + "1 ",
        "0x" + digits.substr(2),           // a prefix
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseKeyHex(text));
    }
}

} // namespace
} // namespace tarn::tools
