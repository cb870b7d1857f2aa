// Clients that hold on to the server without using it: the limit of clients served at once, the
// timeouts that let the silent ones go, and pages that send more than anyone reads.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "integration/web_server/web_server_fixture.h"

namespace tarn::test {
namespace {

// What the server serves at once, and how long a client may take to shake hands and to ask.
constexpr std::size_t clientLimit = 64;
constexpr auto handshakeTimeout = 10s;
constexpr auto requestTimeout = 15s;

class RobustnessTest : public WebServerTest {
protected:
    void SetUp() override
    {
        WebServerTest::SetUp();
        start();
    }

    // True when a well-behaved client is turned away now.
    bool turnedAway()
    {
        auto client = WebClient::connect(address.port, {.timeout = 5s});
        if (!client) {
            return true;
        }
        const auto answer = (*client)->get("/");
        return !answer || answer->status != 200;
    }
};

TEST_F(RobustnessTest, ClientsHoldingEverySlotTurnTheRestAwayUntilTheyGo)
{
    struct Case {
        std::string name;
        WebClient::Transport transport;
        std::string sends; // after connecting
    };
    const Case cases[] = {
        {"connect and say nothing", WebClient::Transport::plain, ""},
        {"shake hands and say nothing", WebClient::Transport::tls, ""},
        {"send half a request", WebClient::Transport::tls, "GET /receiver.js HT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // More than the limit: the ones past it are turned away at the door at once.
        std::vector<std::unique_ptr<WebClient>> holders;
        for (std::size_t i = 0; i < clientLimit + 36; ++i) {
            auto holder = WebClient::connect(address.port, {.transport = c.transport, .timeout = 5s});
            if (!holder) {
                // A TLS holder past the limit cannot even shake hands.
                ASSERT_GE(i, clientLimit) << holder.error();
                continue;
            }
            if (!c.sends.empty()) {
                (*holder)->write(c.sends);
            }
            holders.push_back(std::move(*holder));
        }
        EXPECT_TRUE(turnedAway()) << "served past the limit of " << clientLimit << " clients";
        // They go away well before any timeout would let them go.
        holders.clear();
        EXPECT_TRUE(servedWithin(5s)) << "slots stayed taken after their clients went";
    }
}

TEST_F(RobustnessTest, ClientsThatLeaveWithoutReadingTheirAnswerAreCleanedUp)
{
    for (std::size_t i = 0; i < clientLimit + 8; ++i) {
        auto client = connect();
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->write("GET /receiver.js HTTP/1.1\r\nHost: " + client->hostField() + "\r\n\r\n"));
    }
    EXPECT_TRUE(servedWithin(5s));
}

TEST_F(RobustnessTest, SilentClientsAreLetGoAtTheHandshakeTimeout)
{
    const auto since = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<WebClient>> holders;
    for (std::size_t i = 0; i < clientLimit; ++i) {
        auto holder = connect({.transport = WebClient::Transport::plain});
        ASSERT_TRUE(holder);
        holders.push_back(std::move(holder));
    }
    ASSERT_TRUE(turnedAway());
    EXPECT_TRUE(holders.front()->waitForEnd(handshakeTimeout + 5s)) << "a silent client was kept";
    EXPECT_TRUE(servedWithin(5s));
    const auto waited = std::chrono::steady_clock::now() - since;
    EXPECT_GE(waited, handshakeTimeout - 1s);
    EXPECT_LE(waited, handshakeTimeout + 5s);
}

TEST_F(RobustnessTest, ARequestTrickledInIsCutOffAtTheRequestTimeout)
{
    auto client = connect();
    ASSERT_TRUE(client);
    const auto since = std::chrono::steady_clock::now();
    ASSERT_TRUE(client->write("GET / HTTP/1.1\r\nHost: " + client->hostField() + "\r\nX-Slow: "));
    // A byte a second keeps every read short of any timeout, and the head far from its limit.
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() - since < requestTimeout + 5s) {
        ended = !client->write("a") || client->waitForEnd(1s);
    }
    if (!ended) {
        const auto answer = client->exchange("\r\n\r\n");
        FAIL() << "a request that took "
               << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since).count()
               << " s to come was still " << (answer ? "answered with " + std::to_string(answer->status) : "held");
    }
}

TEST_F(RobustnessTest, APageThatSendsMoreThanAHellosWorthBeforeItsSessionComesIsClosed)
{
    auto page = openPage("chatty-page");
    ASSERT_TRUE(page);
    for (int i = 0; i < 5; ++i) {
        if (!page->sendMessage(wireMessage(patterned(64 * 1024, static_cast<unsigned>(i))))) {
            break; // closed already
        }
    }
    const auto close = page->readClose();
    ASSERT_TRUE(close) << page->lastError();
    EXPECT_EQ(close->closeCode(), 1008);
    EXPECT_TRUE(page->waitForEnd());
    EXPECT_TRUE(servedWithin(5s));
}

} // namespace
} // namespace tarn::test
