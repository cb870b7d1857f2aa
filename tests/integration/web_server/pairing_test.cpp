// A page with the right token: the upgrade, the page handler, the hand-over to a waiting session,
// and the wire protocol's messages both ways, one binary WebSocket message each.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "integration/web_server/web_server_fixture.h"

namespace tarn::test {
namespace {

// Follows a page from its upgrade request to a session that exchanges messages with it. The client
// speaks raw WebSocket frames, while the session sees a byte stream in which each wire message is
// a 4-byte length followed by its body. The tests vary what must not matter: who comes first, how
// messages are cut into frames and writes, and which thread sends. They also pin down the order in
// which data and the end of the link reach the session.
class PairingTest : public WebServerTest {
protected:
    void SetUp() override
    {
        WebServerTest::SetUp();
        start();
    }
};

TEST_F(PairingTest, RightTokenUpgradesAndTellsThePageHandlerOnTheMainQueue)
{
    struct Case {
        std::string pageId;
        std::string userAgent;
        std::string name;
    };
    // The name comes from the user agent: device and browser joined by a middle dot, which is
    // \xC2\xB7 in UTF-8, or plain "Browser" when the field is empty. The ids include a UUID, one
    // with an underscore and one of 64 characters.
    const Case cases[] = {
        {"8c4f1f3e-2b7a-4d5e-9f00-1a2b3c4d5e6f",
         "Mozilla/5.0 (iPad; CPU OS 12_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/12.1 "
         "Mobile/15E148 Safari/604.1",
         iPadName},
        {"tab_2",
         "Mozilla/5.0 (Linux; Android 13; SM-X200) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/116.0.0.0 "
         "Safari/537.36",
         "SM-X200 \xC2\xB7 Chrome"},
        {std::string(64, 'x'), "", "Browser"},
    };
    std::vector<BrowserPage> expected;
    // Keeps every client open to the end of the test; otherwise each would close as its round
    // ended, perhaps before its page was reported.
    std::vector<std::unique_ptr<WebClient>> open;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pageId);
        auto page = connect();
        ASSERT_TRUE(page);
        const auto answer = page->upgrade({.token = token, .pageId = c.pageId, .userAgent = c.userAgent});
        ASSERT_TRUE(answer) << page->lastError();
        EXPECT_EQ(answer->status, 101) << answer->head;
        EXPECT_TRUE(page->acceptMatched()) << answer->head;
        expected.push_back({c.pageId, c.name});
        open.push_back(std::move(page));
    }
    EXPECT_EQ(pageLog->waitFor(expected.size()), expected);
    EXPECT_TRUE(pageLog->allOnMainQueue());
}

TEST_F(PairingTest, AwaitPageHandsOverAReadyConnectionWhetherThePageCameFirstOrNot)
{
    // Both orders must give the session the same thing: a connection that is ready and has the
    // page's hello waiting in it.
    for (const bool pageFirst : {false, true}) {
        SCOPED_TRACE(pageFirst ? "the page came first" : "the session waited first");
        const std::string id = pageFirst ? "early-page" : "late-page";
        std::unique_ptr<WebClient> page;
        PageWait wait;
        if (pageFirst) {
            page = openPage(id);
            ASSERT_TRUE(page);
            // Its hello goes out before any session has it, as the page sends it at once.
            ASSERT_TRUE(page->sendMessage(wireMessage("hello from " + id)));
            // Makes sure that the page really came first, since awaitPage would otherwise race
            // with its arrival.
            ASSERT_TRUE(pageLog->waitForPage(id));
            wait = awaitPage(id);
        } else {
            wait = awaitPage(id);
            page = openPage(id);
            ASSERT_TRUE(page);
            ASSERT_TRUE(page->sendMessage(wireMessage("hello from " + id)));
        }
        auto connection = wait.connection();
        ASSERT_TRUE(connection);
        EXPECT_TRUE(wait.onSessionQueue->load());
        // The session is not shown an earlier state and may send and receive straight away.
        EXPECT_EQ(connection->state(), ConnectionState::ready);
        EXPECT_EQ(receiveMessage(*connection), "hello from " + id);
        ASSERT_TRUE(sendAll(*connection, {wireMessage("welcome")}) == std::nullopt);
        const auto reply = page->readFrame();
        ASSERT_TRUE(reply) << page->lastError();
        // The page gets the length prefix as part of the payload, so the whole wire message is
        // compared.
        EXPECT_EQ(reply->payload, wireMessage("welcome"));
    }
}

TEST_F(PairingTest, PageMessagesArriveThroughReceiveExactlyHoweverTheyAreFramed)
{
    // With the 4-byte prefix these are 20, 70,004, 4 and 204 bytes, which between them need all
    // three length forms of a frame header: 7, 64 and 16 bits. The empty body checks that a bare
    // prefix is a message too.
    const std::vector<std::string> messages = {wireMessage("{\"type\":\"hello\"}"), wireMessage(patterned(70'000, 1)),
                                               wireMessage(""), wireMessage(patterned(200, 2))};
    struct Case {
        std::string name;
        std::function<bool(WebClient&)> send;
    };
    const Case cases[] = {
        {"one frame each, one write each",
         [&](WebClient& page) {
             for (const auto& message : messages) {
                 if (!page.sendMessage(message)) {
                     return false;
                 }
             }
             return true;
         }},
        {"all in one write",
         [&](WebClient& page) {
             // Several frames may arrive in a single read, so the server has to go on parsing
             // after the first one.
             std::string all;
             for (const auto& message : messages) {
                 all += WebClient::message(message);
             }
             return page.write(all);
         }},
        {"each in three fragments",
         [&](WebClient& page) {
             for (const auto& message : messages) {
                 if (!page.sendMessage(message, 3)) {
                     return false;
                 }
             }
             return true;
         }},
        {"fragments with a ping between them",
         [&](WebClient& page) {
             for (const auto& message : messages) {
                 // The empty message has only its 4 prefix bytes, so here even the prefix is
                 // split, two bytes to each fragment.
                 const auto half = message.size() / 2;
                 // A first fragment without the final bit, a ping, then the continuation that ends
                 // the message. WebSocket allows control frames between fragments, and "mid" must
                 // not turn up in the data.
                 if (!page.write(WebClient::frame(0x2, message.substr(0, half), false) + WebClient::frame(0x9, "mid") +
                                 WebClient::frame(0x0, message.substr(half), true))) {
                     return false;
                 }
             }
             return true;
         }},
        {"a few bytes a write",
         [&](WebClient& page) {
             std::string all;
             for (const auto& message : messages) {
                 all += WebClient::message(message);
             }
             // Frame headers and length prefixes torn apart; the big payload in larger pieces.
             for (std::size_t at = 0; at < all.size();) {
                 // The first 66 bytes go out three at a time. They hold the first frame and the
                 // header and length prefix of the second, so the parser meets both in pieces.
                 // Larger pieces then keep the 70,000-byte body from taking thousands of writes.
                 const std::size_t piece = at < 64 || all.size() - at < 300 ? 3 : 16'384;
                 // substr stops at the end of the data, so the last piece may be shorter than
                 // `piece`, and `at` then passes the end and stops the loop.
                 if (!page.write(std::string_view(all).substr(at, piece))) {
                     return false;
                 }
                 at += piece;
             }
             return true;
         }},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [page, connection] = pairPage("framing-" + std::to_string(++serial));
        ASSERT_TRUE(page && connection);
        ASSERT_TRUE(c.send(*page)) << page->lastError();
        // Reading the messages back in the order sent also shows that none was merged, dropped or
        // swapped, since a wrong length would upset everything after it.
        for (const auto& message : messages) {
            const auto received = receiveMessage(*connection);
            ASSERT_TRUE(received) << "a message of " << message.size() - 4 << " bytes did not come";
            EXPECT_TRUE(*received == message.substr(4)) << "a message of " << message.size() - 4 << " bytes came as "
                                                        << received->size() << " other bytes";
        }
    }
}

TEST_F(PairingTest, FramesSentWithTheUpgradeRequestAreKeptForThePage)
{
    // The wait is in place before the page connects, so the hand-over can follow directly on the
    // upgrade.
    auto wait = awaitPage("hasty-page");
    auto page = connect();
    ASSERT_TRUE(page);
    // The upgrade request and the hello in one write: they may come in one read.
    const std::string request = "GET /ws?t=" + token + "&id=hasty-page HTTP/1.1\r\nHost: " + page->hostField() +
                                "\r\nOrigin: " + page->ownOrigin() +
                                "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    // Whatever follows the blank line of the request is already WebSocket data. If it were dropped
    // along with the HTTP request, the hello would be lost and the page would not know.
    ASSERT_TRUE(page->write(request + WebClient::message(wireMessage("hasty hello"))));
    const auto answer = page->readAnswer();
    ASSERT_TRUE(answer) << page->lastError();
    ASSERT_EQ(answer->status, 101) << answer->head;
    // The accept value is computed from the key alone, so a fixed key gives a fixed answer; this
    // is the sample pair from the WebSocket standard.
    EXPECT_EQ(answer->field("Sec-WebSocket-Accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    auto connection = wait.connection();
    ASSERT_TRUE(connection);
    EXPECT_EQ(receiveMessage(*connection), "hasty hello");
}

TEST_F(PairingTest, SendsArriveAsOneUnmaskedBinaryMessageEachInOrder)
{
    auto [page, connection] = pairPage("receiving-page");
    ASSERT_TRUE(page && connection);
    // Around each of the frame header's length forms, and the largest video frame we send.
    std::vector<std::string> messages;
    // With the 4-byte prefix the payloads are 4, 5, 125, 126, 65,535, 65,536 and 1,048,580 bytes.
    // 125 is the last that fits the 7-bit length and 126 the first with 16 bits; 65,535 is the
    // last of those and 65,536 the first with 64. The largest is more than a page may send, as
    // that limit is for incoming messages.
    for (const std::size_t size : {0, 1, 121, 122, 65'531, 65'532, 1'048'576}) {
        messages.push_back(wireMessage(patterned(size, static_cast<unsigned>(size))));
    }
    ASSERT_EQ(sendAll(*connection, messages), std::nullopt);
    for (const auto& message : messages) {
        SCOPED_TRACE(message.size());
        const auto frame = page->readFrame();
        ASSERT_TRUE(frame) << page->lastError();
        EXPECT_EQ(frame->opcode, 0x2);
        EXPECT_TRUE(frame->fin);
        EXPECT_FALSE(frame->masked);
        EXPECT_TRUE(frame->payload == message) << "a message of " << message.size() << " bytes came as "
                                               << frame->payload.size();
    }
}

TEST_F(PairingTest, SendsFromAnotherThreadKeepTheirOrder)
{
    auto [page, connection] = pairPage("busy-page");
    ASSERT_TRUE(page && connection);
    // Static, so the lambdas can use it without capturing it.
    static constexpr int count = 500;
    std::atomic<int> failed{0};
    auto reported = std::make_shared<Waitable<bool>>();
    auto seen = std::make_shared<std::atomic<int>>(0);
    // The thread gets its own copy of the shared pointer, so it holds the connection for as long
    // as it sends.
    std::thread sender([&, connection = connection] {
        for (int i = 0; i < count; ++i) {
            // Body sizes jump about between 0 and 2,999 bytes of pattern: message 81 has 2,997 and
            // message 82 only 34. Large and small sends follow each other, which would show a
            // small one overtaking a large one.
            connection->send(bytesOf(wireMessage("message " + std::to_string(i) + patterned(i * 37 % 3000))),
                             [&failed, reported, seen](const std::optional<ConnectionError>& error) {
                                 if (error) {
                                     ++failed;
                                 }
                                 // Counts the callbacks instead of looking for the last message's,
                                 // so it does not depend on the order in which they report.
                                 if (++*seen == count) {
                                     reported->set(true);
                                 }
                             });
        }
    });
    // Reads while the other thread is still sending, so sends and writes to the socket overlap.
    for (int i = 0; i < count; ++i) {
        const auto frame = page->readFrame();
        ASSERT_TRUE(frame) << "message " << i << ": " << page->lastError();
        ASSERT_TRUE(frame->payload == wireMessage("message " + std::to_string(i) + patterned(i * 37 % 3000)))
            << "message " << i << " came as " << frame->payload.substr(4, 12);
    }
    sender.join();
    EXPECT_TRUE(reported->wait());
    EXPECT_EQ(failed.load(), 0);
}

TEST_F(PairingTest, AMessageSentJustBeforeThePageClosesIsStillReceived)
{
    auto [page, connection] = pairPage("leaving-page");
    ASSERT_TRUE(page && connection);
    const std::string goodbye = wireMessage("{\"type\":\"closing\"}");
    // The session is reading when the page says goodbye and closes at once, both in one write.
    auto length = std::make_shared<Waitable<Received>>();
    // Set before the page writes, so the bytes and the close both meet a read that is already
    // waiting.
    connection->receive(4, [length](std::vector<std::byte> bytes, const std::optional<ConnectionError>& error) {
        length->set(Received{textOf(bytes), error});
    });
    // The close frame's payload is its code in two bytes, high byte first: 0x03e9 is 1001.
    ASSERT_TRUE(page->write(WebClient::message(goodbye) + WebClient::frame(0x8, std::string("\x03\xe9", 2))));
    const auto prefix = length->wait();
    ASSERT_TRUE(prefix);
    EXPECT_FALSE(prefix->error) << "the goodbye was lost: " << prefix->error->description;
    EXPECT_EQ(prefix->bytes, goodbye.substr(0, 4));
    // What came before the close is still there after the link has ended.
    ASSERT_TRUE(page->readClose());
    // The read above took 4 bytes, and the 18 of the body are fetched only after the link has
    // closed. Bytes that came before the close must outlast it; the read after them gets the
    // error.
    const auto rest = receive(*connection, goodbye.size() - 4);
    EXPECT_FALSE(rest.error) << rest.error->description;
    EXPECT_EQ(rest.bytes, goodbye.substr(4));
    EXPECT_TRUE(receive(*connection, 1).error);
}

// A session drops a connection as soon as it hears that it failed, so the page's last message
// ("closing") must reach its receive loop before the failure does, or it is lost unread.
TEST_F(PairingTest, ThePagesLastMessageIsReadBeforeTheSessionHearsThePageWent)
{
    auto [page, connection] = pairPage("leaving-in-order");
    ASSERT_TRUE(page && connection);
    const std::string goodbye = wireMessage("{\"type\":\"closing\"}");
    // Events are added on the session queue and read on the test's thread, hence the mutex.
    struct Order {
        std::mutex mutex;
        std::vector<std::string> events;
        void add(std::string event)
        {
            std::lock_guard lock(mutex);
            events.push_back(std::move(event));
        }
    };
    auto order = std::make_shared<Order>();
    auto ended = std::make_shared<Waitable<bool>>();
    connection->setStateHandler([order, ended](ConnectionState state, const std::optional<ConnectionError>&) {
        order->add(text(state));
        ended->set(true);
    });
    // The session's receive loop: a length, then the payload, then the next length.
    std::weak_ptr<Connection> weak = connection;
    // Kept in a shared object so that the function can call itself from inside its own callbacks.
    // It therefore holds a reference to itself, which has to be broken by hand at the end of the
    // test.
    auto length = std::make_shared<std::function<void()>>();
    *length = [weak, order, length] {
        // The loop holds the connection only weakly, so a waiting read does not keep it alive;
        // once it is gone the loop just stops.
        auto live = weak.lock();
        if (!live) {
            return;
        }
        live->receive(4, [weak, order, length](std::vector<std::byte> bytes, const std::optional<ConnectionError>& error) {
            auto again = weak.lock();
            if (error || bytes.size() != 4 || !again) {
                return;
            }
            // The length is big-endian: the goodbye's 18 bytes arrive as 00 00 00 12 in hex.
            const auto size = (std::to_integer<std::size_t>(bytes[0]) << 24) | (std::to_integer<std::size_t>(bytes[1]) << 16) |
                              (std::to_integer<std::size_t>(bytes[2]) << 8) | std::to_integer<std::size_t>(bytes[3]);
            again->receive(size, [order, length](std::vector<std::byte> payload, const std::optional<ConnectionError>& failed) {
                if (!failed) {
                    order->add("message " + std::string(reinterpret_cast<const char*>(payload.data()), payload.size()));
                    (*length)();
                }
            });
        });
    };
    // The loop starts on the session queue, where its callbacks run too, so the steps follow one
    // another as they would in a session.
    sessionQueue->async([length] { (*length)(); });
    // Message and close (0x03e8 is 1000) go out in one write, so the server may find both in a
    // single read. That is the tightest case for keeping their order.
    ASSERT_TRUE(page->write(WebClient::message(goodbye) + WebClient::frame(0x8, std::string("\x03\xe8", 2))));
    ASSERT_TRUE(ended->wait());
    std::lock_guard lock(order->mutex);
    // The state handler stops the wait with the first state it hears. Had the failure overtaken
    // the message, "failed" would stand first or alone.
    EXPECT_EQ(order->events, (std::vector<std::string>{"message {\"type\":\"closing\"}", "failed"}));
    // Emptying the function breaks its reference to itself and so frees it. This is done on the
    // session queue, where the loop runs, so it cannot be cleared in the middle of a call.
    sessionQueue->async([length] { *length = nullptr; });
}

} // namespace
} // namespace tarn::test
