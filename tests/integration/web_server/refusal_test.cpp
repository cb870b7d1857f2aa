// Pages that may not in: a wrong token (closed after the upgrade, and an address that keeps
// guessing is held back), another origin, no page id, a WebSocket version we do not speak.
#include <gtest/gtest.h>

#include <string>

#include "integration/web_server/web_server_fixture.h"

namespace tarn::test {
namespace {

// Every test starts against a running server, because SetUp() calls start() after the base class
// has set up. closeAfterUpgrade() follows one refused page to the end of its connection, and
// expectOnlyTheRightPageReported() then checks that none of the refused ones got through to the
// page log or a session.
class RefusalTest : public WebServerTest {
protected:
    void SetUp() override
    {
        WebServerTest::SetUp();
        start();
    }

    // Opens the WebSocket with `presented` and returns the close frame that follows the 101.
    std::optional<WebSocketFrame> closeAfterUpgrade(const std::string& presented, const std::string& pageId)
    {
        auto page = connect();
        if (!page) {
            return std::nullopt;
        }
        const auto answer = page->upgrade({.token = presented, .pageId = pageId});
        // The checks here are EXPECTs because gtest's ASSERT macros return without a value and so
        // cannot stand in a function that returns one; callers assert on the optional instead.
        EXPECT_TRUE(answer && answer->status == 101) << (answer ? answer->head : page->lastError());
        auto close = page->readFrame();
        EXPECT_TRUE(close) << page->lastError();
        if (close) {
            // 0x8 is the opcode of a close frame, and the WebSocket protocol forbids a server to
            // mask what it sends.
            EXPECT_EQ(close->opcode, 0x8);
            EXPECT_FALSE(close->masked);
        }
        EXPECT_TRUE(page->waitForEnd()) << "the refused page's connection stayed open";
        return close;
    }

    // A page that gets in after the ones refused: once the handler heard of it, it would have
    // heard of them.
    void expectOnlyTheRightPageReported(const std::string& refusedId)
    {
        // The wait is set up before the good page opens, so a refused page handed over late, while
        // the good one is let in, still counts as a failure.
        auto wait = awaitPage(refusedId);
        auto good = openPage("good-page");
        ASSERT_TRUE(good);
        ASSERT_TRUE(pageLog->waitForPage("good-page"));
        // The whole list is compared, so an extra entry fails the test as surely as a missing one.
        const std::vector<BrowserPage> onlyTheGoodOne{{"good-page", iPadName}};
        EXPECT_EQ(pageLog->pages(), onlyTheGoodOne);
        EXPECT_FALSE(wait.handedOver->wait(200ms)) << "a refused page was handed to its session";
    }
};

TEST_F(RefusalTest, AWrongTokenIsClosedWith4003AndNoPageIsReported)
{
    // Another token from the same maker, one cut short, one with a character too many and an empty
    // one. Four is the most this list can hold: the fifth wrong token gets 4029 instead of 4003,
    // as the next test shows, and the good page at the end would be held back too.
    const std::string wrongs[] = {server->makeToken(), token.substr(0, token.size() - 1), token + "x", ""};
    for (const auto& wrong : wrongs) {
        SCOPED_TRACE(wrong);
        const auto close = closeAfterUpgrade(wrong, "guessing-page");
        ASSERT_TRUE(close);
        EXPECT_EQ(close->closeCode(), 4003);
        EXPECT_EQ(close->closeReason(), "token refused");
    }
    expectOnlyTheRightPageReported("guessing-page");
}

TEST_F(RefusalTest, FiveWrongTokensHoldTheAddressBackEvenWithTheRightOne)
{
    for (int attempt = 1; attempt <= 4; ++attempt) {
        SCOPED_TRACE(attempt);
        const auto close = closeAfterUpgrade("wrong-" + std::to_string(attempt), "guessing-page");
        ASSERT_TRUE(close);
        EXPECT_EQ(close->closeCode(), 4003);
    }
    // The fifth wrong token is itself answered with 4029, and the right token gets the same answer
    // twice, so knowing it does not lift the hold.
    for (const std::string& presented : {std::string("wrong-5"), token, token}) {
        const auto close = closeAfterUpgrade(presented, "guessing-page");
        ASSERT_TRUE(close);
        EXPECT_EQ(close->closeCode(), 4029);
        EXPECT_EQ(close->closeReason(), "too many attempts");
    }
    EXPECT_TRUE(pageLog->pages().empty());
}

TEST_F(RefusalTest, UpgradesThatBreakTheRulesAreAnsweredWithHttpErrors)
{
    const std::string ownHost = "127.0.0.1:" + std::to_string(address.port);
    struct Case {
        std::string name;
        UpgradeRequest request;
        int status;
    };
    // Every case carries the right token, so the refusal comes from the field it breaks. An empty
    // origin leaves the Origin field out, while an empty version still sends its field without a
    // value. In the query "a%2Fb" stands for a/b and "a+b" for a and b with a space between.
    const Case cases[] = {
        {"no Origin", {.token = token, .origin = ""}, 403},
        {"another site's origin", {.token = token, .origin = "https://attacker.example"}, 403},
        {"the same host on another port", {.token = token, .origin = "https://127.0.0.1:1"}, 403},
        {"plain http: origin on the TLS port", {.token = token, .origin = "http://" + ownHost}, 403},
        {"the null origin", {.token = token, .origin = "null"}, 403},
        {"no page id", {.token = token, .pageId = std::nullopt}, 400},
        {"an empty page id", {.token = token, .pageId = ""}, 400},
        {"a page id with a slash", {.token = token, .pageId = "a%2Fb"}, 400},
        {"a page id with a space", {.token = token, .pageId = "a+b"}, 400},
        {"a page id too long", {.token = token, .pageId = std::string(65, 'x')}, 400},
        {"WebSocket version 8", {.token = token, .version = "8"}, 426},
        {"no WebSocket version", {.token = token, .version = ""}, 426},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = connect();
        ASSERT_TRUE(page);
        const auto answer = page->upgrade(c.request);
        ASSERT_TRUE(answer) << page->lastError();
        EXPECT_EQ(answer->status, c.status) << answer->head;
        if (c.status == 426) {
            EXPECT_EQ(answer->field("Sec-WebSocket-Version"), "13");
        }
        EXPECT_TRUE(page->waitForEnd());
    }
    // Twelve refusals come before the good page, so this also shows that breaking these rules does
    // not hold the address back as wrong tokens do.
    expectOnlyTheRightPageReported("page-1");
}

} // namespace
} // namespace tarn::test
