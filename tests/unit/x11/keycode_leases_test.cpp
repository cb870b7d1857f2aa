/*
 * Checks how spare keycodes are lent to characters and taken back, with every time passed in by
 * hand, so no test waits or needs an X server. acquire() lends a keycode or renews its use,
 * cover() ties the uses so far to a numbered ping, and answered() confirms them. A keycode is free
 * again once its last use is confirmed and `linger` has passed, or after the longer `unanswered`
 * wait without an answer. expire() then hands back the keycodes to empty.
 */
#include "platform/linux/x11/keycode_leases.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarn::x11 {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr auto linger = 50ms;
// Counted from the last use of the keycode, not from the ping.
constexpr auto unanswered = 2s;

TEST(KeycodeLeases, ACharacterKeepsItsKeycodeWhileItIsHeld)
{
    KeycodeLeases leases({201, 200}, linger, unanswered);
    const auto first = leases.acquire(0x1004f60, 0ms);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->keycode, 200); // the lowest first
    EXPECT_TRUE(first->remap);
    const auto again = leases.acquire(0x1004f60, 100ms);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->keycode, 200);
    EXPECT_FALSE(again->remap); // already mapped: no change of the mapping
    EXPECT_EQ(leases.acquire(0xe9, 100ms)->keycode, 201);
    EXPECT_TRUE(leases.isLent(201));
}

TEST(KeycodeLeases, AKeycodeIsLentAgainOnlyOnceTheClientAnsweredAPingSentAfterItsLastUse)
{
    KeycodeLeases leases({200}, linger, unanswered);
    (void)leases.acquire(1, 0ms);
    EXPECT_TRUE(leases.hasUncovered());
    leases.cover(7);
    EXPECT_FALSE(leases.hasUncovered());
    (void)leases.acquire(1, 10ms); // typed again after the ping went out
    // Ping 7 went out before the use at 10ms, so that use stays unconfirmed. At 1s the linger is
    // long over, and only the missing answer holds the keycode.
    leases.answered(7);
    EXPECT_FALSE(leases.acquire(2, 1s)) << "the answer does not cover the second use";
    EXPECT_TRUE(leases.hasUncovered());
    leases.cover(8);
    leases.answered(8);
    EXPECT_EQ(leases.nextExpiry(), 10ms + linger);
    // The limit is 60ms and belongs to the free time: 1ns earlier is refused, the exact moment is
    // not.
    EXPECT_FALSE(leases.acquire(2, 10ms + linger - 1ns));
    const auto reused = leases.acquire(2, 10ms + linger);
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->keycode, 200);
    EXPECT_TRUE(reused->remap);
}

TEST(KeycodeLeases, AnAnswerCoversEveryEarlierPing)
{
    KeycodeLeases leases({200, 201}, linger, unanswered);
    (void)leases.acquire(1, 0ms);
    leases.cover(3);
    (void)leases.acquire(2, 5ms);
    leases.cover(4);
    // Ping 3 gets no answer of its own. Both keycodes are free at 55ms, the later use at 5ms plus
    // the linger.
    leases.answered(4);
    EXPECT_THAT(leases.expire(5ms + linger), ElementsAre(200, 201));
}

TEST(KeycodeLeases, KeycodesOfAClientThatNeverAnswersAreFreeAfterTheLongWait)
{
    KeycodeLeases leases({200, 201}, linger, unanswered);
    (void)leases.acquire(1, 0ms);
    (void)leases.acquire(2, 100ms);
    leases.cover(1);
    EXPECT_FALSE(leases.acquire(3, unanswered - 1ns));
    EXPECT_EQ(leases.nextExpiry(), unanswered);
    const auto reused = leases.acquire(3, unanswered);
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->keycode, 200); // the one unused for longest
    // 201 was last used at 100ms, so its wait ends at 2.1s. 200 was lent anew at 2s and now waits
    // until 4s.
    EXPECT_THAT(leases.expire(unanswered + 100ms), ElementsAre(201));
    EXPECT_EQ(leases.nextExpiry(), 2 * unanswered);
}

TEST(KeycodeLeases, ExpiryEmptiesOnlyKeycodesFreeAgainAndLendsThemOnceMore)
{
    KeycodeLeases leases({200, 201, 202}, linger, unanswered);
    (void)leases.acquire(1, 0ms);
    (void)leases.acquire(2, 0ms);
    leases.cover(1);
    leases.answered(1);
    (void)leases.acquire(1, 20ms); // used again: held until a new answer
    // 200 has an unconfirmed use at 20ms and would wait until 2.02s; expireAll() takes it back
    // regardless.
    EXPECT_THAT(leases.expire(1s), ElementsAre(201));
    EXPECT_THAT(leases.expireAll(), ElementsAre(200));
    EXPECT_EQ(leases.nextExpiry(), std::nullopt);
    EXPECT_TRUE(leases.acquire(9, 2s));
    EXPECT_TRUE(leases.acquire(10, 2s));
    EXPECT_TRUE(leases.acquire(11, 2s));
    EXPECT_FALSE(leases.acquire(12, 2s));
}

TEST(KeycodeLeases, AfterALayoutChangeOnlyKeycodesEmptyNowAreLentAndTakenOnesAreNeverEmptied)
{
    KeycodeLeases leases({200, 201, 202}, linger, unanswered);
    (void)leases.acquire(1, 0ms); // 200
    (void)leases.acquire(2, 0ms); // 201
    // The new layout gives 200 and 202 keys of its own; 203 became empty; 201 still has ours.
    leases.refresh({203}, [](std::uint8_t keycode, std::uint32_t keysym) { return keycode == 201 && keysym == 2; });
    EXPECT_FALSE(leases.isLent(200));
    EXPECT_EQ(leases.acquire(2, 1ms)->keycode, 201);
    // 202 was spare before but is now a key of the layout, so the choice falls on 203.
    EXPECT_EQ(leases.acquire(3, 1ms)->keycode, 203);
    EXPECT_FALSE(leases.acquire(4, 1ms));
    // 200 must be absent: emptying it would wipe a key of the new layout.
    EXPECT_THAT(leases.expireAll(), ElementsAre(201, 203));
}

TEST(KeycodeLeases, AKeyboardWithoutSpareKeycodesLendsNothing)
{
    KeycodeLeases leases({}, linger, unanswered);
    EXPECT_FALSE(leases.hasSpare());
    EXPECT_FALSE(leases.acquire(1, 0ms));
    EXPECT_THAT(leases.expireAll(), IsEmpty());
}

} // namespace
} // namespace tarn::x11
