#include "platform/linux/x11/keycode_leases.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarn::x11 {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(KeycodeLeases, ACharacterKeepsItsKeycodeWhileItIsHeld)
{
    KeycodeLeases leases({200, 201}, 250ms);
    const auto first = leases.acquire(0x1004f60, 0ms);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->keycode, 200);
    EXPECT_TRUE(first->remap);
    const auto again = leases.acquire(0x1004f60, 100ms);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->keycode, 200);
    EXPECT_FALSE(again->remap); // already mapped: no change of the mapping
    EXPECT_EQ(leases.acquire(0xe9, 100ms)->keycode, 201);
}

TEST(KeycodeLeases, WhenAllAreHeldTheOldestIsLentOnlyAfterItsHold)
{
    KeycodeLeases leases({200, 201}, 250ms);
    (void)leases.acquire(1, 0ms);
    (void)leases.acquire(2, 10ms);
    EXPECT_FALSE(leases.acquire(3, 249ms));
    EXPECT_EQ(leases.nextExpiry(), 250ms);
    const auto reused = leases.acquire(3, 250ms);
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->keycode, 200);
    EXPECT_TRUE(reused->remap);
    EXPECT_EQ(leases.nextExpiry(), 260ms);
}

TEST(KeycodeLeases, ExpiryEmptiesOnlyKeycodesWhoseHoldRanOut)
{
    KeycodeLeases leases({200, 201, 202}, 250ms);
    (void)leases.acquire(1, 0ms);
    (void)leases.acquire(2, 100ms);
    (void)leases.acquire(1, 120ms); // used again: held longer
    EXPECT_THAT(leases.expire(300ms), IsEmpty());
    EXPECT_THAT(leases.expire(350ms), ElementsAre(201));
    EXPECT_EQ(leases.nextExpiry(), 370ms);
    EXPECT_THAT(leases.expireAll(), ElementsAre(200));
    EXPECT_EQ(leases.nextExpiry(), std::nullopt);
    // Freed keycodes are lent again.
    EXPECT_TRUE(leases.acquire(9, 400ms));
    EXPECT_TRUE(leases.acquire(10, 400ms));
    EXPECT_TRUE(leases.acquire(11, 400ms));
    EXPECT_FALSE(leases.acquire(12, 400ms));
}

TEST(KeycodeLeases, AKeyboardWithoutSpareKeycodesLendsNothing)
{
    KeycodeLeases leases({}, 250ms);
    EXPECT_FALSE(leases.hasSpare());
    EXPECT_FALSE(leases.acquire(1, 0ms));
}

} // namespace
} // namespace tarn::x11
