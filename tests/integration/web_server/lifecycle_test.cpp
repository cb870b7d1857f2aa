// How a page's link ends, from either side: a new token, nobody waiting, the session cancelling
// or letting go, the page closing, what the page may not send, and the server stopping.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "integration/web_server/web_server_fixture.h"

namespace tarn::test {
namespace {

// Runs a real server with real WebSocket clients and checks both ends of a link as it breaks. The
// client side reads the close frame and its code; the session side looks at the connection's final
// state and at the error its receives report. Calls that change the server go through onMain,
// while handlers and waits belong to sessionQueue. A page is claimed once a session has been
// handed its connection and unclaimed while it only stands open, and several tests close one of
// each.
class LifecycleTest : public WebServerTest {
protected:
    // Every test of this class begins with a running server; one that stops it must call start()
    // itself before it can pair again.
    void SetUp() override
    {
        WebServerTest::SetUp();
        start();
    }

    // Watches `connection`'s states from now on.
    std::shared_ptr<StateLog> watch(Connection& connection)
    {
        // The handler shares ownership of the log, so a state reported after the test has let go
        // of it still has somewhere to go.
        auto states = std::make_shared<StateLog>();
        connection.setStateHandler([states](ConnectionState state, const std::optional<ConnectionError>& error) {
            states->add(state, error);
        });
        return states;
    }

    // Lets work already posted to the session queue run.
    void drainSessionQueue()
    {
        // Queues a marker behind the work already there and waits until it has run. This relies on
        // the queue running its work in order. A failed ASSERT leaves only this helper, so the
        // calling test goes on with the failure recorded.
        auto drained = std::make_shared<Waitable<bool>>();
        sessionQueue->async([drained] { drained->set(true); });
        ASSERT_TRUE(drained->wait());
    }
};

TEST_F(LifecycleTest, ANewTokenClosesThePagesOfTheOldOneAndOnlyItselfLetsPagesIn)
{
    auto [claimed, connection] = pairPage("claimed-page");
    ASSERT_TRUE(claimed && connection);
    auto unclaimed = openPage("unclaimed-page");
    ASSERT_TRUE(unclaimed);
    // The page must be known to the server before the token changes, or the test would not cover a
    // page that was already let in.
    ASSERT_TRUE(pageLog->waitForPage("unclaimed-page"));

    const std::string oldToken = token;
    const std::string newToken = server->makeToken();
    tokensUsed.push_back(newToken);
    // Making a token changes nothing by itself; the old one holds until setToken.
    onMain([&] { server->setToken(newToken); });
    for (WebClient* page : {claimed.get(), unclaimed.get()}) {
        const auto close = page->readClose();
        ASSERT_TRUE(close) << page->lastError();
        EXPECT_EQ(close->closeCode(), 4003);
        EXPECT_EQ(close->closeReason(), "token refused");
    }
    // The session learns of the loss through an error on its next read, not by waiting for bytes
    // that cannot come.
    EXPECT_TRUE(receive(*connection, 1).error);

    std::optional<BrowserAddress> now;
    onMain([&] { now = server->address(); });
    ASSERT_TRUE(now);
    for (const auto& url : now->pairingUrls) {
        EXPECT_TRUE(url.ends_with("#t=" + newToken)) << url;
    }

    auto late = connect();
    ASSERT_TRUE(late);
    // The old token still gets its upgrade, and the refusal follows as a close frame. A script in
    // a browser can read a close code, but not the HTTP status of a failed handshake.
    ASSERT_TRUE(late->upgrade({.token = oldToken, .pageId = "claimed-page"}));
    const auto refused = late->readClose();
    ASSERT_TRUE(refused) << late->lastError();
    EXPECT_EQ(refused->closeCode(), 4003);

    // pairPage takes its token from this member. The page id that was just shut out gets in again
    // under the new token.
    token = newToken;
    auto [again, reconnected] = pairPage("claimed-page");
    ASSERT_TRUE(again && reconnected);
    ASSERT_TRUE(again->sendMessage(wireMessage("back")));
    EXPECT_EQ(receiveMessage(*reconnected), "back");
}

TEST_F(LifecycleTest, APageNobodyAwaitsIsClosedAfterAboutFiveSeconds)
{
    auto page = openPage("lonely-page");
    ASSERT_TRUE(page);
    // The clock starts only after openPage returned, so the measured time can be a little shorter
    // than the server's own. The lower bound of 4 s leaves room for that, the upper one of 8 s for
    // a slow machine.
    const auto opened = std::chrono::steady_clock::now();
    const auto close = page->readClose();
    const auto waited = std::chrono::steady_clock::now() - opened;
    ASSERT_TRUE(close) << page->lastError();
    EXPECT_EQ(close->closeCode(), 1013);
    EXPECT_GE(waited, 4s);
    EXPECT_LE(waited, 8s);
    EXPECT_TRUE(page->waitForEnd());
}

TEST_F(LifecycleTest, ANewerConnectionOfAnUnclaimedPageReplacesTheOlder)
{
    auto older = openPage("twice-page");
    ASSERT_TRUE(older);
    // Without this the server might take up the two connections in either order, and "older" would
    // not be certain.
    ASSERT_TRUE(pageLog->waitForPage("twice-page"));
    auto newer = openPage("twice-page");
    ASSERT_TRUE(newer);
    const auto close = older->readClose();
    ASSERT_TRUE(close) << older->lastError();
    EXPECT_EQ(close->closeCode(), 1000);

    auto connection = awaitPage("twice-page").connection();
    ASSERT_TRUE(connection);
    // Sent on the newer socket and read from the session's connection, which shows that the wait
    // got the newer link and not the closed one.
    ASSERT_TRUE(newer->sendMessage(wireMessage("newer")));
    EXPECT_EQ(receiveMessage(*connection), "newer");
}

TEST_F(LifecycleTest, CancelClosesThePageWith1000AndReportsCancelled)
{
    auto [page, connection] = pairPage("cancelled-page");
    ASSERT_TRUE(page && connection);
    // Watching starts before cancel(), so the final state cannot slip by unseen.
    auto states = watch(*connection);
    connection->cancel();
    const auto close = page->readClose();
    ASSERT_TRUE(close) << page->lastError();
    EXPECT_EQ(close->closeCode(), 1000);
    EXPECT_TRUE(page->waitForEnd());
    const auto final = states->final();
    ASSERT_TRUE(final);
    EXPECT_EQ(final->first, ConnectionState::cancelled);
    EXPECT_EQ(connection->state(), ConnectionState::cancelled);
    EXPECT_TRUE(receive(*connection, 1).error);
}

TEST_F(LifecycleTest, DroppingTheConnectionClosesThePageAndSilencesItsHandlers)
{
    auto [page, connection] = pairPage("dropped-page");
    ASSERT_TRUE(page && connection);
    // The counter is shared with the handlers, as a stray call might come at any time. They
    // capture the counter and not the connection, so they do not keep it alive past the reset
    // below.
    auto called = std::make_shared<std::atomic<int>>(0);
    connection->setStateHandler([called](ConnectionState, const std::optional<ConnectionError>&) { ++*called; });
    // The page sends nothing, so this read is still outstanding when the connection is dropped.
    connection->receive(4, [called](std::vector<std::byte>, const std::optional<ConnectionError>&) { ++*called; });
    connection->send(bytesOf(wireMessage("last words")), [called](const std::optional<ConnectionError>&) { ++*called; });
    const auto sent = page->readFrame();
    ASSERT_TRUE(sent) << page->lastError();
    // Gives callbacks that are already queued their turn, so that `before` counts them and only
    // calls made after the drop can raise the number.
    drainSessionQueue();
    const int before = called->load();
    connection.reset();

    const auto close = page->readClose();
    ASSERT_TRUE(close) << page->lastError();
    EXPECT_EQ(close->closeCode(), 1000);
    EXPECT_TRUE(page->waitForEnd());
    drainSessionQueue();
    // Dropping differs from cancel() here: the page sees the same 1000, but neither the state
    // handler nor the pending read hears of it.
    EXPECT_EQ(called->load(), before) << "a handler of the dropped connection ran";
}

TEST_F(LifecycleTest, ThePagesCloseIsAnsweredAndTheConnectionFails)
{
    auto [page, connection] = pairPage("leaving-page");
    ASSERT_TRUE(page && connection);
    auto states = watch(*connection);
    auto pending = std::make_shared<Waitable<Received>>();
    // Left open on purpose: when the page goes, a read already waiting must end with an error
    // instead of hanging.
    connection->receive(4, [pending](std::vector<std::byte> bytes, const std::optional<ConnectionError>& error) {
        pending->set(Received{textOf(bytes), error});
    });
    ASSERT_TRUE(page->sendClose(1001, "tab closed"));
    const auto answer = page->readClose();
    ASSERT_TRUE(answer) << page->lastError();
    // The answer repeats the page's own code, 1001, and like every frame from a server it is
    // unmasked.
    EXPECT_EQ(answer->closeCode(), 1001);
    EXPECT_FALSE(answer->masked);
    EXPECT_TRUE(page->waitForEnd());
    const auto final = states->final();
    ASSERT_TRUE(final);
    EXPECT_EQ(final->first, ConnectionState::failed);
    EXPECT_TRUE(final->second);
    const auto received = pending->wait();
    ASSERT_TRUE(received);
    EXPECT_TRUE(received->error);
}

TEST_F(LifecycleTest, AStateHandlerSetAfterThePageWentHearsThatItFailed)
{
    auto [page, connection] = pairPage("gone-page");
    ASSERT_TRUE(page && connection);
    ASSERT_TRUE(page->sendClose(1000, ""));
    ASSERT_TRUE(page->readClose());
    ASSERT_TRUE(page->waitForEnd());
    // The handler is set only after the link has fully ended, so the state has to be delivered to
    // a handler that was not there when it changed.
    auto states = watch(*connection);
    const auto final = states->final(3s);
    ASSERT_TRUE(final) << "the session never hears that its page went (state() says "
                       << text(connection->state()) << ")";
    EXPECT_EQ(final->first, ConnectionState::failed);
}

TEST_F(LifecycleTest, WhatThePageMayNotSendClosesItWithTheMatchingCode)
{
    struct Case {
        std::string name;
        std::string bytes;
        std::uint16_t code;
    };
    // 1002 stands for a breach of the protocol, 1003 for a kind of data not taken and 1009 for too
    // much of it. 1,048,580 bytes is one more than the 1,048,579 that the largest-message test
    // gets through. In the last case 0xff means masked with an eight-byte length, and that length
    // begins with 0x80, a top bit WebSocket does not allow. Its size of 14 is passed because the
    // string contains zero bytes.
    const Case cases[] = {
        {"a text message", WebClient::frame(0x1, "{\"type\":\"hello\"}"), 1003},
        {"an unmasked frame", WebClient::frame(0x2, wireMessage("x"), true, false), 1002},
        {"a reserved opcode", WebClient::frame(0x3, "x"), 1002},
        {"a continuation with no message", WebClient::frame(0x0, "x"), 1002},
        {"a fragmented ping", WebClient::frame(0x9, "x", false), 1002},
        {"a message above the largest", WebClient::message(std::string(1'048'580, 'x')), 1009},
        {"a length of 2^63", std::string("\x82\xff\x80\0\0\0\0\0\0\0\0\0\0\0", 14), 1002},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new id each round keeps a closed page of one case from mixing with the next.
        auto [page, connection] = pairPage("unruly-" + std::to_string(++serial));
        ASSERT_TRUE(page && connection);
        auto states = watch(*connection);
        // The server may close before a long frame is all written: the write's outcome says nothing.
        page->write(c.bytes);
        const auto close = page->readClose();
        ASSERT_TRUE(close) << page->lastError();
        EXPECT_EQ(close->closeCode(), c.code) << close->closeReason();
        EXPECT_TRUE(page->waitForEnd());
        // The session did not end it: the page went away.
        const auto final = states->final();
        ASSERT_TRUE(final);
        EXPECT_EQ(final->first, ConnectionState::failed);
    }
    // None of these pages may take the server down with it: new clients must still be served.
    EXPECT_TRUE(servedWithin(5s));
}

TEST_F(LifecycleTest, TheLargestMessageAPageMaySendArrivesWhole)
{
    auto [page, connection] = pairPage("big-page");
    ASSERT_TRUE(page && connection);
    // 1,048,575 bytes of body and the 4-byte length prefix make 1,048,579.
    const std::string largest = wireMessage(patterned(1'048'575, 3));
    // Going out in four fragments, it shows that a fragmented message can reach the full size.
    ASSERT_TRUE(page->sendMessage(largest, 4));
    const auto received = receiveMessage(*connection);
    ASSERT_TRUE(received);
    // Compared inside EXPECT_TRUE so that a mismatch does not print a megabyte twice.
    EXPECT_TRUE(*received == largest.substr(4));
}

TEST_F(LifecycleTest, APingIsAnsweredWithAPongOfTheSamePayload)
{
    // No session has claimed this page, so the pong has to come from the server itself.
    auto page = openPage("pinging-page");
    ASSERT_TRUE(page);
    // Payloads of 0, 6 and 125 bytes; 125 is the most a WebSocket control frame may carry.
    for (const std::string& payload : {std::string(), std::string("ping 1"), patterned(125)}) {
        SCOPED_TRACE(payload.size());
        ASSERT_TRUE(page->sendFrame(0x9, payload));
        const auto pong = page->readFrame();
        ASSERT_TRUE(pong) << page->lastError();
        EXPECT_EQ(pong->opcode, 0xA);
        EXPECT_TRUE(pong->fin);
        EXPECT_EQ(pong->payload, payload);
    }
}

TEST_F(LifecycleTest, ServerSideClosesOfAClaimedPageReportTheConnectionFailed)
{
    struct Case {
        std::string name;
        std::function<void()> close;
        std::uint16_t code;
    };
    const Case cases[] = {
        {"a new token", [&] { onMain([&] { server->setToken(server->makeToken()); }); }, 4003},
        {"stop", [&] { onMain([&] { server->stop(); }); }, 1001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first round leaves the server with a token that was not stored in `token`, so the
        // next pairing counts on start() to bring the two together again.
        start();
        auto [page, connection] = pairPage("closed-page");
        ASSERT_TRUE(page && connection);
        auto states = watch(*connection);
        c.close();
        const auto close = page->readClose();
        ASSERT_TRUE(close) << page->lastError();
        EXPECT_EQ(close->closeCode(), c.code);
        const auto final = states->final();
        ASSERT_TRUE(final);
        // Only the session's own cancel() may end as cancelled: it would not wait for its page again.
        EXPECT_EQ(final->first, ConnectionState::failed);
    }
}

TEST_F(LifecycleTest, StopClosesEveryPageRefusesNewClientsAndStartServesAgain)
{
    auto [claimed, connection] = pairPage("claimed-page");
    ASSERT_TRUE(claimed && connection);
    auto unclaimed = openPage("unclaimed-page");
    ASSERT_TRUE(unclaimed);
    ASSERT_TRUE(pageLog->waitForPage("unclaimed-page"));
    // Kept because start() below may put the server on another port.
    const auto oldPort = address.port;

    onMain([&] { server->stop(); });
    for (WebClient* page : {claimed.get(), unclaimed.get()}) {
        const auto close = page->readClose();
        ASSERT_TRUE(close) << page->lastError();
        EXPECT_EQ(close->closeCode(), 1001);
        EXPECT_TRUE(page->waitForEnd());
    }
    EXPECT_TRUE(receive(*connection, 1).error);
    // Starts as true, so the check below passes only if the value was really read from the server.
    bool running = true;
    std::optional<BrowserAddress> stopped;
    onMain([&] {
        running = server->running();
        stopped = server->address();
    });
    EXPECT_FALSE(running);
    EXPECT_FALSE(stopped);
    // The listening socket closes on the server's own queue: soon, not at once.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string outcome;
    while (std::chrono::steady_clock::now() < deadline) {
        auto client = WebClient::connect(oldPort, {.timeout = 2s});
        outcome = client ? "served" : client.error();
        // Only a refused connection ends the loop. Being served, or failing in another way such as
        // a timeout, means trying again until the deadline, and `outcome` keeps the last result
        // for the failure message.
        if (!client && client.error().find("refused") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_NE(outcome.find("refused"), std::string::npos) << outcome;

    start();
    EXPECT_NE(address.port, 0);
    EXPECT_TRUE(servedWithin(5s));
    // The id that was claimed before the stop can be claimed again, so nothing of the old link may
    // block it.
    auto [again, reconnected] = pairPage("claimed-page");
    ASSERT_TRUE(again && reconnected);
    ASSERT_TRUE(again->sendMessage(wireMessage("again")));
    EXPECT_EQ(receiveMessage(*reconnected), "again");
}

TEST_F(LifecycleTest, StopEndsTheHttpClientsItWasServing)
{
    auto client = connect();
    ASSERT_TRUE(client);
    // The complete answer leaves the client idle on an open connection, and stop() has to end that
    // one too, not just requests in progress.
    const auto first = client->get("/");
    ASSERT_TRUE(first && first->status == 200);
    onMain([&] { server->stop(); });
    EXPECT_TRUE(client->waitForEnd(5s)) << "a stopped server still holds a client it served";
}

TEST_F(LifecycleTest, AWaitWithdrawnAtOnceNeverHandsOver)
{
    for (const bool pageFirst : {false, true}) {
        SCOPED_TRACE(pageFirst ? "the page came first" : "the session waited first");
        const std::string id = pageFirst ? "early-page" : "late-page";
        std::unique_ptr<WebClient> page;
        if (pageFirst) {
            page = openPage(id);
            ASSERT_TRUE(page);
            ASSERT_TRUE(pageLog->waitForPage(id));
        }
        auto called = std::make_shared<std::atomic<bool>>(false);
        auto withdrawn = std::make_shared<Waitable<bool>>();
        // The wait is made and dropped inside one block on the session queue. A hand-over runs on
        // that same queue, so it cannot get in between, even when the page is already there.
        sessionQueue->async([&, called, withdrawn] {
            auto handle = server->awaitPage(sessionQueue, id, [called](std::shared_ptr<Connection>) { *called = true; });
            handle.reset();
            withdrawn->set(true);
        });
        ASSERT_TRUE(withdrawn->wait());
        if (!pageFirst) {
            page = openPage(id);
            ASSERT_TRUE(page);
            ASSERT_TRUE(pageLog->waitForPage(id));
        }
        // A hand-over that was queued in spite of the withdrawal gets its chance to run before the
        // flag is read.
        drainSessionQueue();
        EXPECT_FALSE(called->load()) << "the withdrawn wait was answered";
        if (pageFirst) {
            continue;
        }
        // A page that came after the wait was withdrawn waits for the next one.
        auto connection = awaitPage(id).connection(3s);
        ASSERT_TRUE(connection);
        ASSERT_TRUE(page->sendMessage(wireMessage("still here")));
        EXPECT_EQ(receiveMessage(*connection), "still here");
    }
}

TEST_F(LifecycleTest, ANewerWaitForAPageReplacesTheOlder)
{
    auto older = awaitPage("awaited-page");
    auto newer = awaitPage("awaited-page");
    auto page = openPage("awaited-page");
    ASSERT_TRUE(page);
    // The newer wait is answered first, so by the time the older is checked the page has already
    // been given out.
    ASSERT_TRUE(newer.connection());
    // Something that must not happen can only be watched for a while; 200 ms keeps the test short.
    EXPECT_FALSE(older.handedOver->wait(200ms));
}

} // namespace
} // namespace tarn::test
