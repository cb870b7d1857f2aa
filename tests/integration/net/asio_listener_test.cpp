/*
 * Runs the Asio listener against real client connections over loopback TCP, with and without a TLS
 * pre-shared key. A test opens a listener on a free port, dials it, accepts the server side and
 * starts that side itself, then checks states, bytes and errors at both ends. Results arrive
 * through callbacks, so the test thread blocks on a state log or a one-shot waitable with a time
 * limit. A connection's log keeps its whole history, which lets a test ask about a state after it
 * has passed.
 */
#include "platform/linux/net/asio_listener.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/net/asio_connection.h"
#include "platform/linux/process_signals.h"
#include "runtime/serial_queue.h"

#include "support/waitable.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using test::Waitable;
using test::bytesOf;
using test::textOf;

// Builds a key that depends only on the seed, so two calls with the same seed and identity give
// matching parameters. Byte i is seed * 3 + i, cut to eight bits: seed 1 gives 3, 4, 5 and so on,
// seed 2 gives 6, 7, 8, which makes the two keys differ in each byte.
TlsPskParameters pskOf(std::uint8_t seed, std::string identity)
{
    TlsPskParameters parameters;
    for (std::size_t i = 0; i < parameters.key.size(); ++i) {
        parameters.key[i] = static_cast<std::uint8_t>(seed * 3 + i);
    }
    parameters.identity = std::move(identity);
    return parameters;
}

// Every state a connection reports, with its error, awaited on the test thread.
class StateLog {
public:
    void add(ConnectionState state, const std::optional<ConnectionError>& error)
    {
        std::lock_guard lock(mutex);
        states.emplace_back(state, error);
        changed.notify_all();
    }

    // The first state other than preparing, or setup when none came.
    std::pair<ConnectionState, std::optional<ConnectionError>> settled()
    {
        return waitUntil([](ConnectionState state) { return state != ConnectionState::preparing; });
    }

    // Finds the wanted state anywhere in the history. Use it for a state that follows another
    // settled one, such as failed after ready, where settled() would keep answering ready.
    std::pair<ConnectionState, std::optional<ConnectionError>> waitFor(ConnectionState wanted)
    {
        return waitUntil([wanted](ConnectionState state) { return state == wanted; });
    }

private:
    // Rescans the log from its start at each wake-up, so a state recorded before the call counts
    // too and the earliest match wins. The wait ends after ten seconds at the latest.
    template <typename Match>
    std::pair<ConnectionState, std::optional<ConnectionError>> waitUntil(Match match)
    {
        std::unique_lock lock(mutex);
        // This value is returned unchanged on a timeout, so a caller comparing with ready or
        // failed sees a mismatch instead of hanging.
        std::pair<ConnectionState, std::optional<ConnectionError>> found{ConnectionState::setup, std::nullopt};
        changed.wait_for(lock, 10s, [&] {
            for (const auto& entry : states) {
                if (match(entry.first)) {
                    found = entry;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<ConnectionState, std::optional<ConnectionError>>> states;
};

// Pairs a connection with its log. Copies share both through the shared pointers, so a Watched can
// be returned by value after it was started.
struct Watched {
    std::shared_ptr<Connection> connection;
    std::shared_ptr<StateLog> log = std::make_shared<StateLog>();

    void start()
    {
        // The handler must be in place before start(), or early states could go unrecorded. It
        // holds its own reference to the log, which therefore outlives this struct if the
        // connection reports later.
        connection->setStateHandler(
            [log = log](ConnectionState state, const std::optional<ConnectionError>& error) { log->add(state, error); });
        connection->start();
    }
    // Blocks until the connection leaves preparing. The answer is the first such state and not the
    // current one: after ready and then failed it is still ready.
    ConnectionState state() { return log->settled().first; }
    std::optional<ConnectionError> error() { return log->settled().second; }
};

// Turns a receive into a comparable string. An error or a timeout becomes text as well, so a
// failed comparison prints the reason. The length is the byte count of the expected text, for
// example 15 for "from the client".
std::string receiveText(Connection& connection, std::size_t length)
{
    Waitable<std::string> got;
    connection.receive(length, [&](std::vector<std::byte> bytes, const std::optional<ConnectionError>& error) {
        got.set(error ? "error: " + error->description : textOf(bytes));
    });
    return got.wait().value_or("timed out");
}

class AsioListenerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ignoreBrokenPipeSignal(); }

    // Port 0 lets the kernel pick a free port, which callers read back from localAddress(). A
    // failure is recorded here and yields null, so each test asserts the result before using it.
    std::unique_ptr<Listener> listen(std::optional<TlsPskParameters> tls = std::nullopt)
    {
        auto listener = listenerFactory.listen(*queue, HostPort{"127.0.0.1", 0}, std::move(tls));
        EXPECT_TRUE(listener) << (listener ? "" : listener.error().description);
        return listener ? std::move(*listener) : nullptr;
    }

    // Returns without waiting for the connection to be established; callers check state() for
    // that.
    Watched dial(const Listener& listener, std::optional<TlsPskParameters> tls = std::nullopt)
    {
        Watched client{clientFactory.makeConnection(*clientQueue, listener.localAddress(), std::move(tls))};
        client.start();
        return client;
    }

    std::optional<AcceptedConnection> acceptOne(Listener& listener)
    {
        Waitable<tl::expected<AcceptedConnection, ConnectionError>> accepted;
        listener.accept([&](tl::expected<AcceptedConnection, ConnectionError> result) { accepted.set(std::move(result)); });
        auto result = accepted.wait();
        // Two layers can fail: the optional is empty when the wait timed out, and the expected
        // inside it holds an error when accepting failed.
        if (!result || !*result) {
            ADD_FAILURE() << "no connection accepted" << (result ? ": " + result->error().description : "");
            return std::nullopt;
        }
        return std::move(**result);
    }

    AsioListenerFactory listenerFactory;
    AsioConnectionFactory clientFactory;
    std::shared_ptr<Queue> queue = makeSerialQueue("receiver");
    std::shared_ptr<Queue> clientQueue = makeSerialQueue("sender.video");
};

TEST_F(AsioListenerTest, PlainTcpOnAnEphemeralPortReportsPortAndPeerAndCarriesBytesBothWays)
{
    auto listener = listen();
    ASSERT_TRUE(listener);
    EXPECT_EQ(listener->localAddress().host, "127.0.0.1");
    EXPECT_NE(listener->localAddress().port, 0);

    Watched client = dial(*listener);
    auto accepted = acceptOne(*listener);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->peer.host, "127.0.0.1");
    EXPECT_NE(accepted->peer.port, 0);
    // The peer's port is the client's own end of the connection, so it must differ from the port
    // that was dialled.
    EXPECT_NE(accepted->peer.port, listener->localAddress().port);

    Watched server{accepted->connection};
    server.start();
    ASSERT_EQ(server.state(), ConnectionState::ready);
    ASSERT_EQ(client.state(), ConnectionState::ready);

    client.connection->send(bytesOf("from the client"), nullptr);
    EXPECT_EQ(receiveText(*server.connection, 15), "from the client");
    server.connection->send(bytesOf("from the server"), nullptr);
    EXPECT_EQ(receiveText(*client.connection, 15), "from the server");
}

TEST_F(AsioListenerTest, ConnectionsWaitInTheBacklogAndAClosingClientFailsItsServerSide)
{
    auto listener = listen();
    ASSERT_TRUE(listener);
    Watched first = dial(*listener);
    ASSERT_EQ(first.state(), ConnectionState::ready);
    Watched second = dial(*listener);
    ASSERT_EQ(second.state(), ConnectionState::ready); // the kernel completed it; nobody accepted yet

    auto one = acceptOne(*listener);
    auto two = acceptOne(*listener);
    ASSERT_TRUE(one && two);
    // Different peer ports show that the two accepts returned two separate connections.
    EXPECT_NE(one->peer.port, two->peer.port);

    Watched server{two->connection};
    server.start();
    ASSERT_EQ(server.state(), ConnectionState::ready);
    Waitable<std::optional<ConnectionError>> receiveEnded;
    // No bytes are sent, so this receive is still pending when the client cancels and can end only
    // with an error.
    server.connection->receive(4, [&](std::vector<std::byte>, const std::optional<ConnectionError>& error) {
        receiveEnded.set(error);
    });
    second.connection->cancel();
    const auto receiveError = receiveEnded.wait();
    ASSERT_TRUE(receiveError && *receiveError);
    // The log already holds ready, so the wait has to name failed.
    const auto failure = server.log->waitFor(ConnectionState::failed).second;
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->isTls());
    EXPECT_EQ(failure->description, "the peer closed the connection");
}

TEST_F(AsioListenerTest, TlsWithTheExpectedIdentityAndKeyCarriesBytes)
{
    auto listener = listen(pskOf(1, "install-1"));
    ASSERT_TRUE(listener);
    Watched client = dial(*listener, pskOf(1, "install-1"));
    auto accepted = acceptOne(*listener);
    ASSERT_TRUE(accepted);
    Watched server{accepted->connection};
    server.start();
    ASSERT_EQ(server.state(), ConnectionState::ready);
    ASSERT_EQ(client.state(), ConnectionState::ready);

    client.connection->send(bytesOf("sealed"), nullptr);
    EXPECT_EQ(receiveText(*server.connection, 6), "sealed");
    server.connection->send(bytesOf("opened"), nullptr);
    EXPECT_EQ(receiveText(*client.connection, 6), "opened");
}

TEST_F(AsioListenerTest, TlsRejectsOtherIdentitiesOtherKeysAndPlainClients)
{
    struct Case {
        const char* name;
        std::optional<TlsPskParameters> client;
        const char* clientErrorMentions; // empty: any TLS error
    };
    // Each case breaks one thing against the listener's parameters: the identity with the right
    // key, the key with the right identity, or TLS itself. The plain client's null text is never
    // read, since the client-side checks run only for cases with TLS parameters.
    const Case cases[] = {
        {"unknown identity", pskOf(1, "someone-else"), "unknown psk identity"},
        {"wrong key", pskOf(2, "install-1"), ""},
        {"plain TCP client", std::nullopt, nullptr},
    };
    auto listener = listen(pskOf(1, "install-1"));
    ASSERT_TRUE(listener);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Watched client = dial(*listener, c.client);
        // Accepting succeeds in all the cases, even those that end in rejection. The refusal shows
        // up only as the state of the server connection once it is started.
        auto accepted = acceptOne(*listener);
        ASSERT_TRUE(accepted);
        Watched server{accepted->connection};
        server.start();
        if (!c.client) {
            // Plain bytes where a ClientHello belongs.
            ASSERT_EQ(client.state(), ConnectionState::ready);
            client.connection->send(bytesOf("GET / HTTP/1.0\r\n\r\n"), nullptr);
        }
        ASSERT_EQ(server.state(), ConnectionState::failed);
        ASSERT_TRUE(server.error());
        EXPECT_TRUE(server.error()->isTls()) << server.error()->description;
        if (c.client) {
            ASSERT_EQ(client.state(), ConnectionState::failed);
            ASSERT_TRUE(client.error());
            EXPECT_TRUE(client.error()->isTls()) << client.error()->description;
            // Searching for an empty string returns position 0, so the wrong-key case accepts any
            // description here.
            EXPECT_NE(client.error()->description.find(c.clientErrorMentions), std::string::npos)
                << client.error()->description;
        }
    }
}

TEST_F(AsioListenerTest, ListeningOnAPortInUseFailsWithThePosixError)
{
    auto first = listen();
    ASSERT_TRUE(first);
    // The first listener's address carries the port it was really given, not 0, so this second
    // call collides with it.
    auto second = listenerFactory.listen(*queue, first->localAddress(), std::nullopt);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().domain, ConnectionError::Domain::posix);
    EXPECT_EQ(second.error().code, EADDRINUSE);
}

TEST_F(AsioListenerTest, DestroyedListenerNeverCallsItsAcceptHandlerAndStopsListening)
{
    auto listener = listen();
    ASSERT_TRUE(listener);
    // Copied because the listener is destroyed before the address is dialled again.
    const HostPort address = listener->localAddress();
    bool called = false;
    listener->accept([&](tl::expected<AcceptedConnection, ConnectionError>) { called = true; });
    listener.reset();
    Waitable<bool> drained;
    // The inner task is queued only when the outer one runs, so it lands behind work that was
    // queued in the meantime. A handler call already on its way through the serial queue has thus
    // run before the flag is checked.
    queue->async([&] { queue->async([&] { drained.set(true); }); });
    drained.wait();
    EXPECT_FALSE(called);

    Watched client{clientFactory.makeConnection(*clientQueue, address, std::nullopt)};
    client.start();
    // With the listener gone nothing is bound to the port, so the kernel refuses the connection.
    ASSERT_EQ(client.state(), ConnectionState::failed);
    EXPECT_TRUE(client.error() && client.error()->isRefused());
}

} // namespace
} // namespace tarn
