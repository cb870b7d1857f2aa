/*
 * Runs a browser server inside each test and lets the test play both the page and the session.
 * start() puts the server up on the main queue and stores the address, token and transport that
 * connect(), openPage() and servedWithin() read, so it has to come first. Callbacks from the
 * server's queues reach the test thread through mutex-guarded logs or shared Waitables, which the
 * test then waits on with a limit. pairPage() joins the two sides: a client that upgraded, and the
 * Connection the server handed over for it.
 */
#include "integration/web_server/web_server_fixture.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/linux/process_signals.h"
#include "platform/linux/web/browser_server.h"
#include "runtime/serial_queue.h"

namespace tarn::test {

std::string wireMessage(std::string_view payload)
{
    std::string out(4, '\0');
    const auto size = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) {
        // Highest byte first: a size of 258 (0x102) shifts by 24, 16, 8 and 0 and gives 00 00 01
        // 02.
        out[static_cast<std::size_t>(i)] = static_cast<char>((size >> (24 - 8 * i)) & 0xFF);
    }
    return out + std::string(payload);
}

std::string patterned(std::size_t size, unsigned seed)
{
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // i * 31 alone repeats every 256 bytes; i / 251 breaks that period. With seed 0, byte 0 is
        // 0 and byte 1 is 31, while byte 256 is 1 rather than 0 again.
        out[i] = static_cast<char>((i * 31 + i / 251 + seed * 7) & 0xFF);
    }
    return out;
}

void PageLog::add(BrowserPage page, bool onMainQueue)
{
    std::lock_guard lock(mutex);
    seen.push_back(std::move(page));
    // Sticky: one call off the main queue keeps this false for the rest of the test.
    mainOnly = mainOnly && onMainQueue;
    changed.notify_all();
}

std::vector<BrowserPage> PageLog::waitFor(std::size_t count, std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex);
    // The predicate is checked before sleeping, so pages added before this call count too. The
    // result is ignored on purpose: a timeout returns the shorter list for the caller to judge.
    changed.wait_for(lock, limit, [&] { return seen.size() >= count; });
    return seen;
}

bool PageLog::waitForPage(const std::string& id, std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] {
        return std::any_of(seen.begin(), seen.end(), [&](const BrowserPage& page) { return page.id == id; });
    });
}

std::vector<BrowserPage> PageLog::pages()
{
    std::lock_guard lock(mutex);
    return seen;
}

bool PageLog::allOnMainQueue()
{
    std::lock_guard lock(mutex);
    return mainOnly;
}

void StateLog::add(ConnectionState state, const std::optional<ConnectionError>& error)
{
    std::lock_guard lock(mutex);
    states.emplace_back(state, error);
    changed.notify_all();
}

std::optional<std::pair<ConnectionState, std::optional<ConnectionError>>> StateLog::final(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex);
    std::optional<std::pair<ConnectionState, std::optional<ConnectionError>>> found;
    changed.wait_for(lock, limit, [&] {
        // Each wake-up scans from the start, so the earliest final state wins even when others
        // were added after it.
        for (const auto& entry : states) {
            if (entry.first == ConnectionState::failed || entry.first == ConnectionState::cancelled) {
                found = entry;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::size_t StateLog::count()
{
    std::lock_guard lock(mutex);
    return states.size();
}

std::shared_ptr<Connection> PageWait::connection(std::chrono::milliseconds limit)
{
    auto connection = handedOver->wait(limit);
    // A timeout and a handed-over null both come out as nullptr.
    return connection ? *connection : nullptr;
}

Received receive(Connection& connection, std::size_t length, std::chrono::milliseconds limit)
{
    // Shared with the callback, which may still run after this function has timed out and
    // returned.
    auto got = std::make_shared<Waitable<Received>>();
    connection.receive(length, [got](std::vector<std::byte> bytes, const std::optional<ConnectionError>& error) {
        got->set(Received{textOf(bytes), error});
    });
    return got->wait(limit).value_or(Received{{}, std::nullopt, true});
}

std::optional<std::string> receiveMessage(Connection& connection)
{
    const Received length = receive(connection, 4);
    if (length.error || length.timedOut) {
        return std::nullopt;
    }
    std::size_t size = 0;
    for (char c : length.bytes) {
        // The cast keeps bytes from 0x80 up from being sign-extended into the higher bits. 00 00
        // 01 02 builds up as 0, 0, 1, then 1 * 256 + 2 = 258.
        size = size << 8 | static_cast<unsigned char>(c);
    }
    const Received payload = receive(connection, size);
    if (payload.error || payload.timedOut) {
        return std::nullopt;
    }
    return payload.bytes;
}

// All sends are queued at once, without waiting for one to report before the next. `messages` must
// hold at least one entry, because only a send's callback can signal completion.
std::optional<ConnectionError> sendAll(Connection& connection, const std::vector<std::string>& messages)
{
    struct Outcome {
        std::mutex mutex;
        std::size_t reported = 0;
        std::optional<ConnectionError> firstError;
        Waitable<bool> allReported;
    };
    auto outcome = std::make_shared<Outcome>();
    const std::size_t total = messages.size();
    for (const auto& message : messages) {
        connection.send(bytesOf(message), [outcome, total](const std::optional<ConnectionError>& error) {
            std::lock_guard lock(outcome->mutex);
            if (error && !outcome->firstError) {
                outcome->firstError = error;
            }
            if (++outcome->reported == total) {
                outcome->allReported.set(true);
            }
        });
    }
    if (!outcome->allReported.wait(30s)) {
        return ConnectionError{ConnectionError::Domain::other, 0, "not every send reported"};
    }
    // The last callback signals while it still holds this mutex, so taking it here waits for that
    // callback to finish.
    std::lock_guard lock(outcome->mutex);
    return outcome->firstError;
}

void WebServerTest::SetUpTestSuite()
{
    // Tests write to connections the other end has closed; by default SIGPIPE would end the whole
    // test process there.
    ignoreBrokenPipeSignal();
}

void WebServerTest::SetUp()
{
    mainQueue = makeSerialQueue("main");
    sessionQueue = makeSerialQueue("session");
    server = makeBrowserServer(mainQueue, BrowserServerOptions{(folder / "certificate").string()});
    // Captures the log and the queue by shared pointer instead of `this`, so a call never depends
    // on the fixture's lifetime.
    server->setPageHandler([pages = pageLog, queue = mainQueue](const BrowserPage& page) {
        pages->add(page, queue->isCurrent());
    });
}

void WebServerTest::TearDown()
{
    if (server) {
        // Stopped before the log is searched, so that lines written while stopping are checked as
        // well.
        onMain([&] { server->stop(); });
    }
    // Tokens are secrets: no line of the log may show one.
    for (const auto& line : log.lines()) {
        for (const auto& used : tokensUsed) {
            EXPECT_EQ(line.find(used), std::string::npos) << "the log shows a token: " << line;
        }
    }
}

// Must not be called from the main queue itself: that queue is serial and would wait for work it
// cannot begin. ASSERT_TRUE leaves only this function, so after a timeout the caller carries on
// with a failure recorded.
void WebServerTest::onMain(std::function<void()> work)
{
    auto done = std::make_shared<Waitable<bool>>();
    mainQueue->async([work = std::move(work), done] {
        work();
        done->set(true);
    });
    ASSERT_TRUE(done->wait(30s)) << "the main queue did not run the work";
}

BrowserAddress WebServerTest::start(BrowserServerSettings settings)
{
    if (settings.token.empty()) {
        settings.token = server->makeToken();
    }
    token = settings.token;
    // Noted before the server starts, so TearDown also checks the token of a start that failed.
    tokensUsed.push_back(token);
    transport = settings.plainLoopback ? WebClient::Transport::plain : WebClient::Transport::tls;
    tl::expected<BrowserAddress, std::string> started = tl::unexpected(std::string("not started"));
    onMain([&] { started = server->start(settings); });
    // error() is evaluated only when the expectation fails, which is the only time it may be
    // called.
    EXPECT_TRUE(started) << started.error();
    address = started.value_or(BrowserAddress{});
    EXPECT_NE(address.port, 0);
    return address;
}

std::unique_ptr<WebClient> WebServerTest::connect(WebClient::Options options)
{
    // tls is also the default of Options, so it means "whatever the server was started with"; an
    // explicit plain is kept, even against a TLS server.
    if (options.transport == WebClient::Transport::tls) {
        options.transport = transport;
    }
    auto client = WebClient::connect(address.port, options);
    EXPECT_TRUE(client) << client.error();
    return client ? std::move(*client) : nullptr;
}

// Only for upgrades that should succeed: any answer but 101 fails the test and gives nullptr. To
// test a refusal, call upgrade() on a connect()ed client.
std::unique_ptr<WebClient> WebServerTest::openPage(const std::string& pageId, std::optional<std::string> withToken)
{
    auto page = connect();
    if (!page) {
        return nullptr;
    }
    const auto answer = page->upgrade({.token = withToken.value_or(token), .pageId = pageId});
    EXPECT_TRUE(answer && answer->status == 101) << (answer ? answer->head : page->lastError());
    EXPECT_TRUE(page->acceptMatched()) << (answer ? answer->head : "");
    return answer && answer->status == 101 ? std::move(page) : nullptr;
}

PageWait WebServerTest::awaitPage(const std::string& pageId)
{
    PageWait wait{nullptr, std::make_shared<Waitable<std::shared_ptr<Connection>>>(),
                  std::make_shared<std::atomic<bool>>(false)};
    wait.handle = server->awaitPage(sessionQueue, pageId,
                                    [got = wait.handedOver, onSession = wait.onSessionQueue,
                                     queue = sessionQueue](std::shared_ptr<Connection> connection) {
                                        // Stored before the connection is set, so a test woken by
                                        // handedOver reads the flag of this very call.
                                        onSession->store(queue->isCurrent());
                                        got->set(std::move(connection));
                                    });
    return wait;
}

std::pair<std::unique_ptr<WebClient>, std::shared_ptr<Connection>> WebServerTest::pairPage(const std::string& pageId)
{
    auto wait = awaitPage(pageId);
    auto page = openPage(pageId);
    // Without an open page no connection is awaited, which spares a failed test the full limit.
    auto connection = page ? wait.connection() : nullptr;
    EXPECT_TRUE(connection) << "page " << pageId << " was not handed over";
    return {std::move(page), std::move(connection)};
}

bool WebServerTest::servedWithin(std::chrono::milliseconds limit, std::uint16_t onPort)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // Uses WebClient::connect directly, as the fixture's connect() would record a test failure
        // for each refused attempt. The deadline is checked only between attempts, so a slow one
        // can overrun `limit`.
        auto client = WebClient::connect(onPort != 0 ? onPort : address.port, {.transport = transport, .timeout = 2s});
        if (client) {
            const auto answer = (*client)->get("/");
            if (answer && answer->status == 200) {
                return true;
            }
        }
        // Turned away at the door: the slots free up as their holders go, which this loop waits for.
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

} // namespace tarn::test
