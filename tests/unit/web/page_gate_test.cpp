/*
 * Exercises PageGate by passing made-up instants to check() instead of sleeping, so a minute's
 * window can be tested to the second. Each call gives an address, a presented token and a time,
 * and the verdict says admitted, refused or limited. The fixture builds a new gate for each test,
 * so wrong tokens add up only within one test. The last test leaves the gate aside and looks at
 * the tokens makePageToken() produces.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>

#include "platform/linux/web/page_gate.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using Verdict = PageGate::Verdict;

const std::string token = "q1w2e3r4t5y6u7i8o9p0aA";
const std::string peer = "192.168.1.20";

class PageGateTest : public ::testing::Test {
protected:
    PageGate gate{token};
    // Well past the clock's epoch, so that even a minute before it is still a positive time.
    PageGate::TimePoint start = PageGate::TimePoint{} + 1000s;

    // Wrong tokens from `address`, one a second from `at`; the verdict of the last.
    Verdict guess(const std::string& address, int times, PageGate::TimePoint at)
    {
        Verdict verdict = Verdict::admitted;
        for (int i = 0; i < times; ++i) {
            // As long as the real token, so it is turned down for its content and not for its
            // length.
            verdict = gate.check(address, "wrong-token-of-22-char", at + std::chrono::seconds(i));
        }
        return verdict;
    }
};

TEST_F(PageGateTest, AdmitsTheCurrentTokenAndNothingLikeIt)
{
    struct Case {
        std::string presented;
        Verdict verdict;
    };
    // Near misses: the last character changed, the first in the other case, one character short,
    // one too many. A comparison that stopped at the shorter length or ignored case would admit
    // some of them.
    const Case cases[] = {
        {token, Verdict::admitted},
        {"q1w2e3r4t5y6u7i8o9p0aB", Verdict::refused},
        {"Q1w2e3r4t5y6u7i8o9p0aA", Verdict::refused},
        {token.substr(0, 21), Verdict::refused},
        {token + "x", Verdict::refused},
        {"", Verdict::refused},
        {std::string(token.size(), '\0'), Verdict::refused},
    };
    for (const Case& c : cases) {
        // The table holds six wrong tokens from one address. On a shared gate the fifth would come
        // back limited instead of refused.
        PageGate fresh(token);
        EXPECT_EQ(fresh.check(peer, c.presented, start), c.verdict) << c.presented;
    }
}

TEST_F(PageGateTest, WithoutATokenAdmitsNobody)
{
    PageGate empty;
    EXPECT_EQ(empty.check(peer, "", start), Verdict::refused);
    EXPECT_EQ(empty.check(peer, "anything", start), Verdict::refused);
}

TEST_F(PageGateTest, HoldsBackAnAddressAfterFiveWrongTokensWithinAMinute)
{
    EXPECT_EQ(guess(peer, 4, start), Verdict::refused);
    // The first wrong token was at start, so 59 s later it still counts and this one makes five.
    // The fifth itself is already answered with limited.
    const auto fifth = start + 59s;
    EXPECT_EQ(gate.check(peer, "wrong", fifth), Verdict::limited);
    // Held back, even the right token is not looked at.
    EXPECT_EQ(gate.check(peer, token, fifth + 1s), Verdict::limited);
    // The last second of the lockout. Asking during it does not prolong it: the next check, one
    // second later, is judged again.
    EXPECT_EQ(gate.check(peer, token, fifth + 59s), Verdict::limited);
    // Other addresses are not held back.
    EXPECT_EQ(gate.check("192.168.1.21", token, fifth + 1s), Verdict::admitted);
    EXPECT_EQ(gate.check("192.168.1.22", "wrong", fifth + 1s), Verdict::refused);
    // The lockout ends a minute after the fifth, and the count starts again.
    EXPECT_EQ(gate.check(peer, "wrong", fifth + 60s), Verdict::refused);
    // Admitted because the refusal a second ago was the first of a new count, not a sixth.
    EXPECT_EQ(gate.check(peer, token, fifth + 61s), Verdict::admitted);
}

TEST_F(PageGateTest, ForgetsWrongTokensOlderThanAMinute)
{
    EXPECT_EQ(guess(peer, 4, start), Verdict::refused); // at start … start + 3 s
    // The window excludes its far end: at exactly 60 s the token from start is gone, leaving those
    // at 1, 2 and 3 s plus this one, which is four.
    EXPECT_EQ(gate.check(peer, "wrong", start + 60s), Verdict::refused); // the first has expired
    // The same instant again counts separately and makes five.
    EXPECT_EQ(gate.check(peer, "wrong", start + 60s), Verdict::limited);
}

TEST_F(PageGateTest, TheRightTokenClearsTheCount)
{
    EXPECT_EQ(guess(peer, 4, start), Verdict::refused);
    EXPECT_EQ(gate.check(peer, token, start + 5s), Verdict::admitted);
    // Had the earlier four still counted, the first of these would have been the fifth and the
    // last would be limited.
    EXPECT_EQ(guess(peer, 4, start + 6s), Verdict::refused);
}

TEST_F(PageGateTest, ANewTokenReplacesTheOldButNotTheCount)
{
    EXPECT_EQ(guess(peer, 4, start), Verdict::refused);
    gate.setToken("new-token");
    // Asked from another address, so that this refusal leaves the count of peer at four.
    EXPECT_EQ(gate.check("192.168.1.30", token, start + 5s), Verdict::refused);
    EXPECT_EQ(gate.check("192.168.1.30", "new-token", start + 5s), Verdict::admitted);
    // The replaced token is now a wrong one and is the fifth for peer. If setToken() cleared the
    // counts, this would be refused.
    EXPECT_EQ(gate.check(peer, token, start + 5s), Verdict::limited);
}

TEST_F(PageGateTest, RemembersABoundedNumberOfAddressesButNotAtTheCostOfALockout)
{
    // The fifth falls at start + 4 s, so the lockout lasts until start + 64 s and covers
    // everything below.
    EXPECT_EQ(guess(peer, 5, start), Verdict::limited);
    const std::string first = "10.0.0.0";
    EXPECT_EQ(guess(first, 4, start), Verdict::refused);
    // A crowd of new addresses pushes the quiet ones out, but not one being held back.
    for (std::size_t i = 1; i <= PageGate::trackedAddresses; ++i) {
        EXPECT_EQ(gate.check("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), "wrong", start + 10s),
                  Verdict::refused);
    }
    // If still remembered, this would be the fifth within a minute and be limited.
    EXPECT_EQ(gate.check(first, "wrong", start + 11s), Verdict::refused); // its four were forgotten
    EXPECT_EQ(gate.check(peer, token, start + 11s), Verdict::limited);
}

TEST(PageTokenTest, IsTwentyTwoCharactersOfBase64UrlAndNewEachTime)
{
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        const std::string made = makePageToken();
        EXPECT_EQ(made.size(), 22u) << made;
        EXPECT_TRUE(std::all_of(made.begin(), made.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        })) << made;
        seen.insert(made);
    }
    // The set drops duplicates, so a size of eight means that no two tokens were equal.
    EXPECT_EQ(seen.size(), 8u);
}

} // namespace
} // namespace tarn
