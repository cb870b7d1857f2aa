#pragma once

// What the browser server's tests share: a server of their own on port 0 with its certificate in
// a temporary folder, real queues for the main thread and a session, the pages its handler was
// told of, and the session's side of a page's connection.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "integration/web_server/web_client.h"
#include "platform/browser_receivers.h"
#include "platform/connection.h"
#include "runtime/queue.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "support/waitable.h"

namespace tarn {

// States by name in failure messages.
inline void PrintTo(ConnectionState state, std::ostream* out)
{
    *out << text(state);
}

} // namespace tarn

namespace tarn::test {

using namespace std::chrono_literals;

// The receiver page's iPad, as the server names it.
inline const std::string iPadName = "iPad \xC2\xB7 Safari";

// A wire message: the 4-byte big-endian length, then `payload`.
std::string wireMessage(std::string_view payload);
// `size` bytes that differ from one position to the next, so that a lost or moved byte shows.
std::string patterned(std::size_t size, unsigned seed = 0);

// Every page the server's page handler was told of, and whether each call ran on the main queue.
class PageLog {
public:
    void add(BrowserPage page, bool onMainQueue);
    // The pages so far once there are at least `count`, or what there is after `limit`.
    std::vector<BrowserPage> waitFor(std::size_t count, std::chrono::milliseconds limit = 10s);
    std::vector<BrowserPage> pages();
    // True once a page called `id` was told of, within `limit`.
    bool waitForPage(const std::string& id, std::chrono::milliseconds limit = 10s);
    bool allOnMainQueue();

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<BrowserPage> seen;
    bool mainOnly = true;
};

// Every state a connection reports, awaited on the test thread.
class StateLog {
public:
    void add(ConnectionState state, const std::optional<ConnectionError>& error);
    // The first final state (failed or cancelled), or nothing after `limit`.
    std::optional<std::pair<ConnectionState, std::optional<ConnectionError>>> final(std::chrono::milliseconds limit = 10s);
    std::size_t count();

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<ConnectionState, std::optional<ConnectionError>>> states;
};

// A session's wait for its page, made with awaitPage on the session queue.
struct PageWait {
    std::shared_ptr<void> handle;
    std::shared_ptr<Waitable<std::shared_ptr<Connection>>> handedOver;
    std::shared_ptr<std::atomic<bool>> onSessionQueue;

    std::shared_ptr<Connection> connection(std::chrono::milliseconds limit = 10s);
};

// What a receive on a page's connection gave.
struct Received {
    std::string bytes;
    std::optional<ConnectionError> error;
    bool timedOut = false;
};

Received receive(Connection& connection, std::size_t length, std::chrono::milliseconds limit = 10s);
// One wire message's payload, read as a session reads: its length, then the rest.
std::optional<std::string> receiveMessage(Connection& connection);
// Waits until every send so far reported, and returns the first error among them.
std::optional<ConnectionError> sendAll(Connection& connection, const std::vector<std::string>& messages);

class WebServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Runs `work` on the main queue, where the server's owner calls it, and waits for it.
    void onMain(std::function<void()> work);
    // Starts the server (port 0, a fresh token unless one is given) and keeps its address.
    BrowserAddress start(BrowserServerSettings settings = {});

    std::unique_ptr<WebClient> connect(WebClient::Options options = {});
    // A page that opened its WebSocket with `token` (the current one by default): 101 came.
    std::unique_ptr<WebClient> openPage(const std::string& pageId, std::optional<std::string> withToken = std::nullopt);
    PageWait awaitPage(const std::string& pageId);
    // A page that opened its WebSocket and the session's connection to it.
    std::pair<std::unique_ptr<WebClient>, std::shared_ptr<Connection>> pairPage(const std::string& pageId);
    // Whether a fresh client is served the page; false when none was within `limit`.
    bool servedWithin(std::chrono::milliseconds limit, std::uint16_t onPort = 0);

    TempFolder folder{"tarn-web-server"};
    LogCapture log;
    std::shared_ptr<Queue> mainQueue;
    std::shared_ptr<Queue> sessionQueue;
    std::shared_ptr<BrowserReceivers> server;
    std::shared_ptr<PageLog> pageLog = std::make_shared<PageLog>();
    std::string token;
    std::vector<std::string> tokensUsed;
    BrowserAddress address;
    WebClient::Transport transport = WebClient::Transport::tls;
};

} // namespace tarn::test
