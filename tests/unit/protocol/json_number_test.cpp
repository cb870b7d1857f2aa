/*
 * Checks how doubles are turned into text for JSON: decimalDouble() gives the shortest text that
 * reads back as the same value, and fixedDecimals() gives a set number of decimals. Both write
 * zero for values that are not finite, since JSON has no way to write them, and both must ignore
 * the process locale. Fixed tables pin the exact format, and a pseudo-random sweep through a real
 * JSON parser covers the rest.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>

#include <nlohmann/json.hpp>

#include "protocol/json_number.h"

namespace tarn {
namespace {

TEST(DecimalDoubleTest, WritesTheShortestTextWithADigitAfterThePoint)
{
    struct Case {
        double value;
        const char* text;
    };
    // Plain digits are used from 0.0001 up to 9999999999999998, while 0.00001 and 1e16 already
    // take an exponent. The exponent form keeps a point and a digit and has no plus sign, so 1e21
    // becomes 1.0e21. Negative zero keeps its sign.
    const Case cases[] = {
        {12.0, "12.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {12.5, "12.5"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1700000000000.0, "1700000000000.0"},
        {1700000000123.25, "1700000000123.25"},
        {9007199254740993.0, "9007199254740992.0"}, // not a double; rounds to 2^53
        {9999999999999998.0, "9999999999999998.0"},
        {0.0001, "0.0001"},
        {0.00001, "1.0e-5"},
        {1e16, "1.0e16"},
        {1e21, "1.0e21"},
        {1e-7, "1.0e-7"},
        {-1.5e-7, "-1.5e-7"},
        {1.25e300, "1.25e300"},
        {DBL_MAX, "1.7976931348623157e308"},
        {std::numeric_limits<double>::denorm_min(), "5.0e-324"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decimalDouble(c.value), c.text) << "value " << c.value;
    }
}

TEST(DecimalDoubleTest, WritesNonFiniteValuesAsZero)
{
    EXPECT_EQ(decimalDouble(std::numeric_limits<double>::quiet_NaN()), "0.0");
    EXPECT_EQ(decimalDouble(std::numeric_limits<double>::infinity()), "0.0");
    EXPECT_EQ(decimalDouble(-std::numeric_limits<double>::infinity()), "0.0");
}

TEST(DecimalDoubleTest, ReadsBackAsTheSameDoubleThroughAJsonParser)
{
    // Doubles spread over the whole range by their bit patterns, positive and negative.
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 20'000; ++i) {
        // A xorshift step: it never reaches zero from a nonzero seed, and the fixed seed gives the
        // same values on every run.
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        double value = std::bit_cast<double>(state);
        // Bit patterns with all exponent bits set are infinities or NaN; these are written as 0.0
        // and could not compare equal.
        if (!std::isfinite(value)) {
            continue;
        }
        std::string text = decimalDouble(value);
        // With exceptions turned off, bad text comes back as a discarded value, so the assertion
        // below can print it.
        auto parsed = nlohmann::json::parse(text, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << text;
        ASSERT_EQ(parsed.get<double>(), value) << text;
        auto point = text.find('.');
        ASSERT_NE(point, std::string::npos) << text;
        // The text must hold a digit right after the point, which a parser would not insist on for
        // a bare integer.
        ASSERT_TRUE(point + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[point + 1]))) << text;
    }
}

TEST(FixedDecimalsTest, RoundsLikePrintf)
{
    EXPECT_EQ(fixedDecimals(0.5, 4), "0.5000");
    EXPECT_EQ(fixedDecimals(960.0 / 1920.0, 4), "0.5000");
    EXPECT_EQ(fixedDecimals(17.0 / 1728.0, 5), "0.00984");
    EXPECT_EQ(fixedDecimals(23.0 / 1117.0, 5), "0.02059");
    EXPECT_EQ(fixedDecimals(4.0 / 17.0, 3), "0.235");
    EXPECT_EQ(fixedDecimals(4.0 / 23.0, 3), "0.174");
    // Rounding may carry into the whole part: 0.99996 to four places becomes 1.0000, not 0.9999.
    EXPECT_EQ(fixedDecimals(0.99996, 4), "1.0000");
    EXPECT_EQ(fixedDecimals(-0.25, 4), "-0.2500");
    EXPECT_EQ(fixedDecimals(std::numeric_limits<double>::quiet_NaN(), 4), "0.0000");
    EXPECT_EQ(fixedDecimals(-std::numeric_limits<double>::infinity(), 3), "0.000");
}

// A C++ locale whose decimal separator is a comma, as in German.
struct CommaDecimals : std::numpunct<char> {
    // With this separator, a stream that follows the global locale would write 12.5 as 12,5, which
    // is not a JSON number.
    char do_decimal_point() const override { return ','; }
};

TEST(FixedDecimalsTest, IgnoresTheProcessLocale)
{
    // The new locale takes ownership of the facet, so nothing here deletes it.
    std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
    std::string fixed = fixedDecimals(0.5, 4);
    std::string shortest = decimalDouble(12.5);
    // Put back before the expectations, so that later tests and any failure output use the earlier
    // locale.
    std::locale::global(previous);
    EXPECT_EQ(fixed, "0.5000");
    EXPECT_EQ(shortest, "12.5");
}

} // namespace
} // namespace tarn
