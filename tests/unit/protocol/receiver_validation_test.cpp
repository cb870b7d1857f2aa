/*
 * Checks the range rules applied to values that have already been decoded: the screen size in a
 * hello, touch points and scroll steps. Each table puts values on both sides of a limit, and adds
 * NaN and infinity because both can pass through a carelessly written comparison.
 */
#include <gtest/gtest.h>

#include <limits>

#include "protocol/phone_info.h"
#include "protocol/receiver_validation.h"

namespace tarn {
namespace {

// Every ordered comparison with NaN is false, so a rule written as "reject if below or above"
// would let it through. The rules must ask whether the value lies inside the range.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(ReceiverValidationTest, HelloSize)
{
    struct Case {
        std::int64_t wide;
        std::int64_t high;
        double scale;
        bool accepted;
    };
    // Each side must lie in 320 to 8192, and the scale must be at least 1, with 4.0 still allowed.
    // The pixel count is limited as well, so 8192 by 4883 fails in either orientation though each
    // side alone fits. The pair of 64-bit maximums would overflow if multiplied before the sides
    // are checked.
    const Case cases[] = {
        {1170, 2532, 3.0, true},
        {320, 320, 1.0, true},
        {8192, 4882, 4.0, true}, // 39 993 344 pixels
        {8192, 4883, 2.0, false}, // 40 001 536 pixels
        {4883, 8192, 2.0, false},
        {319, 844, 2.0, false},
        {390, 8193, 2.0, false},
        {-390, 844, 2.0, false},
        {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), 2.0, false},
        {1170, 2532, 0.5, false},
        {1170, 2532, 4.5, false},
        {1170, 2532, 0.999, false},
        {1170, 2532, nan, false},
        {1170, 2532, inf, false},
    };
    for (const Case& c : cases) {
        PhoneInfo hello;
        hello.pixelsWide = c.wide;
        hello.pixelsHigh = c.high;
        hello.scale = c.scale;
        EXPECT_EQ(ReceiverValidation::acceptsHelloSize(hello), c.accepted)
            << c.wide << " x " << c.high << " @" << c.scale;
    }
}

TEST(ReceiverValidationTest, TouchPointAndScrollStep)
{
    struct Case {
        double a;
        double b;
        bool touch;
        bool scroll;
    };
    // Each pair is judged by both rules, which shows how they differ: (0.5, 1.0001) is no touch
    // point but a fine scroll step. One bad value is enough to refuse the pair.
    const Case cases[] = {
        {0.0, 0.0, true, true},
        {1.0, 1.0, true, true},
        {0.5, 1.0001, false, true},
        {-0.0001, 0.5, false, true},
        {nan, 0.5, false, false},
        {0.5, inf, false, false},
        {0.0, 10.0, false, true},
        {100000.0, -100000.0, false, true},
        {0.0, 100001.0, false, false},
        {-100000.5, 0.0, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReceiverValidation::acceptsTouchPoint(c.a, c.b), c.touch) << c.a << ", " << c.b;
        EXPECT_EQ(ReceiverValidation::acceptsScrollStep(c.a, c.b), c.scroll) << c.a << ", " << c.b;
    }
}

} // namespace
} // namespace tarn
