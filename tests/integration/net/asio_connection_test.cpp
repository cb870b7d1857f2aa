/*
 * Runs real connections from the factory against a loopback peer over TCP, TLS with a pre-shared
 * key, and Unix sockets. A connection reports its states on a serial queue; a Recorder stores them
 * under a lock, and the test thread waits there with a time limit. Results of receives come back
 * through a Waitable in the same way. The state handler is set before start(), so no early state
 * is missed. Handlers refer to objects of the test, which is why the tests take care over when a
 * connection ends.
 */
#include "platform/linux/net/asio_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>
#include <filesystem>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <vector>

#include "platform/linux/process_signals.h"
#include "runtime/serial_queue.h"
#include "support/waitable.h"
#include "support/loopback_peer.h"
#include "support/temp_folder.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using test::Waitable;
using test::bytesOf;
using test::textOf;
using test::LoopbackPeer;

// Consecutive bytes from `seed`, wrapping at 256: keyOf(7) is 7, 8, up to 38. Keys of different
// seeds differ in every byte, so keyOf(8) is a wrong key for keyOf(7).
std::array<std::uint8_t, 32> keyOf(std::uint8_t seed)
{
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(seed + i);
    }
    return key;
}

// Records what a connection reports, on its queue, and lets the test thread wait for it.
class Recorder {
public:
    // State and error are stored under one lock, so a test that has seen `failed` also finds the
    // error that came with it.
    void state(ConnectionState state, const std::optional<ConnectionError>& error)
    {
        std::lock_guard lock(mutex);
        states.push_back(state);
        if (error) {
            errors.push_back(*error);
        }
        changed.notify_all();
    }

    // Waits for a final or settled state other than preparing.
    ConnectionState waitBeyondPreparing()
    {
        // Looks at the latest state only. On a timeout it returns whatever that is, `preparing`
        // for instance, or `setup` when nothing was reported, and the caller's comparison then
        // fails with the actual state.
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 10s, [&] {
            return !states.empty() && states.back() != ConnectionState::preparing;
        });
        return states.empty() ? ConnectionState::setup : states.back();
    }

    ConnectionState waitFor(ConnectionState wanted)
    {
        // Matches the state only while it is the latest one; a state already followed by another
        // is not found. The result has to be compared, as a timeout shows only there.
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 10s, [&] { return !states.empty() && states.back() == wanted; });
        return states.empty() ? ConnectionState::setup : states.back();
    }

    std::optional<ConnectionError> lastError()
    {
        std::lock_guard lock(mutex);
        if (errors.empty()) {
            return std::nullopt;
        }
        return errors.back();
    }

    // A copy, so the caller can look at it while the queue goes on recording.
    std::vector<ConnectionState> seen()
    {
        std::lock_guard lock(mutex);
        return states;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ConnectionState> states;
    std::vector<ConnectionError> errors;
};

class AsioConnectionTest : public ::testing::Test {
protected:
    // Writing to a socket whose peer has closed raises SIGPIPE, which by default would end the
    // whole test program.
    static void SetUpTestSuite() { ignoreBrokenPipeSignal(); }

    // Without `tls` the connection is plain. The handler refers to the fixture's recorder, so the
    // connection must not outlive the fixture.
    std::shared_ptr<Connection> open(ConnectionEndpoint endpoint, std::optional<TlsPskParameters> tls = std::nullopt)
    {
        auto connection = factory.makeConnection(*queue, std::move(endpoint), std::move(tls));
        connection->setStateHandler(
            [this](ConnectionState state, const std::optional<ConnectionError>& error) { recorder.state(state, error); });
        connection->start();
        return connection;
    }

    // Sends `text` and reads the same number of bytes back.
    std::string roundTrip(Connection& connection, const std::string& text)
    {
        Waitable<std::string> echoed;
        connection.send(bytesOf(text), [](const std::optional<ConnectionError>& error) { EXPECT_FALSE(error); });
        connection.receive(text.size(), [&](std::vector<std::byte> bytes, const std::optional<ConnectionError>& error) {
            // A failure becomes text too, so the caller's comparison with the sent text shows what
            // went wrong.
            echoed.set(error ? "error: " + error->description : textOf(bytes));
        });
        return echoed.wait().value_or("timed out");
    }

    AsioConnectionFactory factory;
    std::shared_ptr<Queue> queue = makeSerialQueue("sender.video");
    Recorder recorder;
};

TEST_F(AsioConnectionTest, TcpConnectsAndCarriesBytesInOrder)
{
    LoopbackPeer peer({.behaviour = LoopbackPeer::Behaviour::echo});
    auto connection = open(HostPort{"127.0.0.1", peer.port()});
    ASSERT_EQ(recorder.waitBeyondPreparing(), ConnectionState::ready);
    EXPECT_EQ(connection->state(), ConnectionState::ready);

    // Many sends from the test thread arrive in call order; one exact-length receive reads them all.
    std::string expected;
    // "0," to "199," make 10 × 2 + 90 × 3 + 100 × 4 = 690 bytes. A stream keeps no boundaries
    // between sends, so the total length is what the receive asks for.
    for (int i = 0; i < 200; ++i) {
        const std::string piece = std::to_string(i) + ",";
        expected += piece;
        // A send may go without a completion handler.
        connection->send(bytesOf(piece), nullptr);
    }
    Waitable<std::string> echoed;
    connection->receive(expected.size(), [&](std::vector<std::byte> bytes, const std::optional<ConnectionError>&) {
        echoed.set(textOf(bytes));
    });
    EXPECT_EQ(echoed.wait(), expected);

    connection->cancel();
    EXPECT_EQ(recorder.waitFor(ConnectionState::cancelled), ConnectionState::cancelled);
}

// Nothing listens on the port, so the kernel refuses the connection at once. The error must be
// recognisable as a refusal and not as a TLS failure.
TEST_F(AsioConnectionTest, RefusedTcpConnectionFailsWithThePosixRefusal)
{
    auto connection = open(HostPort{"127.0.0.1", test::closedLoopbackPort()});
    ASSERT_EQ(recorder.waitBeyondPreparing(), ConnectionState::failed);
    const auto error = recorder.lastError();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isRefused()) << error->description;
    EXPECT_FALSE(error->isTls());
}

TEST_F(AsioConnectionTest, TlsWithTheRightKeyIsReadyAndOffersTheIdentity)
{
    LoopbackPeer peer({.behaviour = LoopbackPeer::Behaviour::tlsEcho, .key = keyOf(7), .identity = "install-1"});
    auto connection = open(HostPort{"127.0.0.1", peer.port()}, TlsPskParameters{keyOf(7), "install-1"});
    ASSERT_EQ(recorder.waitBeyondPreparing(), ConnectionState::ready);
    EXPECT_EQ(roundTrip(*connection, "hello over tls"), "hello over tls");
    EXPECT_TRUE(peer.handshakeSucceeded());
    // The identity as the peer received it, which shows that the client sent the one it was given.
    EXPECT_EQ(peer.offeredIdentity(), "install-1");
}

TEST_F(AsioConnectionTest, RejectedHandshakesFailWithTlsErrors)
{
    struct Case {
        const char* name;
        LoopbackPeer::Behaviour behaviour;
        std::array<std::uint8_t, 32> serverKey;
        std::string serverIdentity;
    };
    // The client offers keyOf(7) and "install-1" in every case, and each row breaks one thing. In
    // the last, the echo peer sends the client's own handshake bytes back, which are no valid
    // server reply.
    const Case cases[] = {
        {"wrong key", LoopbackPeer::Behaviour::tlsEcho, keyOf(8), "install-1"},
        {"unknown identity", LoopbackPeer::Behaviour::tlsEcho, keyOf(7), "someone-else"},
        {"peer speaks no TLS", LoopbackPeer::Behaviour::echo, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each case; a shared one would still end in `failed` from the case
        // before and end the wait at once.
        Recorder local;
        LoopbackPeer peer({.behaviour = c.behaviour, .key = c.serverKey, .identity = c.serverIdentity});
        auto connection = factory.makeConnection(*queue, HostPort{"127.0.0.1", peer.port()},
                                                 TlsPskParameters{keyOf(7), "install-1"});
        connection->setStateHandler(
            [&](ConnectionState state, const std::optional<ConnectionError>& error) { local.state(state, error); });
        connection->start();
        ASSERT_EQ(local.waitBeyondPreparing(), ConnectionState::failed);
        const auto error = local.lastError();
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->isTls()) << error->description;
        EXPECT_FALSE(peer.handshakeSucceeded());
        // The handler refers to `local`, so the connection goes first.
        connection.reset();
    }
}

// A peer that hangs up in mid-handshake has not turned the key down. The error must therefore not
// count as TLS, or a caller would take a lost connection for a wrong key.
TEST_F(AsioConnectionTest, PeerClosingDuringTheHandshakeIsNotATlsRejection)
{
    LoopbackPeer peer({.behaviour = LoopbackPeer::Behaviour::closeAtOnce});
    auto connection = open(HostPort{"127.0.0.1", peer.port()}, TlsPskParameters{keyOf(7), "install-1"});
    ASSERT_EQ(recorder.waitBeyondPreparing(), ConnectionState::failed);
    const auto error = recorder.lastError();
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->isTls()) << error->description;
}

TEST_F(AsioConnectionTest, PeerClosingAnEstablishedStreamFailsThePendingReceiveAndTheConnection)
{
    LoopbackPeer peer({.behaviour = LoopbackPeer::Behaviour::closeAtOnce});
    auto connection = open(HostPort{"127.0.0.1", peer.port()});
    // A TCP connect completes before the peer's close is noticed, so `ready` comes first and the
    // failure afterwards.
    ASSERT_EQ(recorder.waitBeyondPreparing(), ConnectionState::ready);
    Waitable<bool> receiveFailed;
    connection->receive(4, [&](std::vector<std::byte> bytes, const std::optional<ConnectionError>& error) {
        // The stream ends before the four bytes arrive: the handler must get an error and no
        // partial data.
        receiveFailed.set(error.has_value() && bytes.empty());
    });
    EXPECT_EQ(receiveFailed.wait(), true);
    // The connection fails by itself, without a call to cancel().
    EXPECT_EQ(recorder.waitFor(ConnectionState::failed), ConnectionState::failed);
}

TEST_F(AsioConnectionTest, SilentTlsPeerKeepsTheConnectionPreparingUntilCancelled)
{
    LoopbackPeer peer({.behaviour = LoopbackPeer::Behaviour::silent});
    auto connection = open(HostPort{"127.0.0.1", peer.port()}, TlsPskParameters{keyOf(7), "install-1"});
    // Nothing will happen by itself: the caller's dial check decides when to give up.
    Waitable<bool> probe;
    // Runs on the queue the connection reports on, so a state reported there within the 300 ms
    // would have been recorded by then.
    auto timer = queue->asyncAfter(300ms, [&] { probe.set(true); });
    probe.wait();
    EXPECT_EQ(connection->state(), ConnectionState::preparing);
    // Cancelling has to work in the middle of a handshake too, and ends in `cancelled`, not
    // `failed`.
    connection->cancel();
    EXPECT_EQ(recorder.waitFor(ConnectionState::cancelled), ConnectionState::cancelled);
}

// The socket of this process whose peer is 127.0.0.1:`port`, found among its open descriptors.
std::optional<int> socketConnectedTo(std::uint16_t port)
{
    // The entries are named after the descriptor numbers. getpeername fails for files and
    // listening sockets, which are passed over that way.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        // Comparing the peer's port picks the client's end. An accepted socket of the server in
        // this process would have the client's own port as its peer. The port is stored in network
        // byte order, hence ntohs.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == port) {
            return fd;
        }
    }
    return std::nullopt;
}

TEST_F(AsioConnectionTest, TcpAndTlsSocketsAreMarkedAsInteractiveVideo)
{
    for (const bool tls : {false, true}) {
        LoopbackPeer peer({.behaviour = tls ? LoopbackPeer::Behaviour::tlsEcho : LoopbackPeer::Behaviour::echo,
                           .key = keyOf(7),
                           .identity = "install-1"});
        Recorder states;
        auto connection = factory.makeConnection(*queue, HostPort{"127.0.0.1", peer.port()},
                                                 tls ? std::optional(TlsPskParameters{keyOf(7), "install-1"}) : std::nullopt);
        connection->setStateHandler(
            [&states](ConnectionState state, const std::optional<ConnectionError>& error) { states.state(state, error); });
        connection->start();
        ASSERT_EQ(states.waitBeyondPreparing(), ConnectionState::ready) << (tls ? "TLS" : "TCP");

        // The connection does not hand out its socket, so it is looked up by the port; this needs
        // the connection to be established.
        const auto fd = socketConnectedTo(peer.port());
        ASSERT_TRUE(fd.has_value());
        int tos = 0;
        int priority = 0;
        socklen_t size = sizeof tos;
        ASSERT_EQ(::getsockopt(*fd, IPPROTO_IP, IP_TOS, &tos, &size), 0);
        // getsockopt writes the length back, so it is set again for the second option.
        size = sizeof priority;
        ASSERT_EQ(::getsockopt(*fd, SOL_SOCKET, SO_PRIORITY, &priority, &size), 0);
        // DSCP sits in the upper six bits of the byte: AF41 is 34, and 34 × 4 = 136 = 0x88.
        EXPECT_EQ(tos, 0x88) << "DSCP AF41";
        // Linux derives a new priority whenever IP_TOS changes, so this value holds only if
        // SO_PRIORITY is set after IP_TOS.
        EXPECT_EQ(priority, 5);
        connection->cancel();
        // The handler writes to `states`, which ends with this pass of the loop, so the last
        // report is awaited first.
        states.waitFor(ConnectionState::cancelled);
    }
}

TEST_F(AsioConnectionTest, UnixStreamConnects)
{
    // Declared before the peer, so the folder outlives the socket in it.
    test::TempFolder folder{"tarn-net"};
    const std::string path = (folder / "peer.sock").string();
    LoopbackPeer peer({.behaviour = LoopbackPeer::Behaviour::echo, .unixPath = path});
    auto connection = open(UnixPath{path});
    ASSERT_EQ(recorder.waitBeyondPreparing(), ConnectionState::ready);
    EXPECT_EQ(roundTrip(*connection, "over a unix socket"), "over a unix socket");
}

TEST_F(AsioConnectionTest, UnixPathWithoutListenerFails)
{
    test::TempFolder folder{"tarn-net"};
    // The socket file does not exist, so connecting fails with no peer involved.
    auto connection = open(UnixPath{(folder / "nobody.sock").string()});
    EXPECT_EQ(recorder.waitBeyondPreparing(), ConnectionState::failed);
}

TEST_F(AsioConnectionTest, DestroyedConnectionNeverCallsItsHandlers)
{
    LoopbackPeer peer({.behaviour = LoopbackPeer::Behaviour::silent});
    auto connection = open(HostPort{"127.0.0.1", peer.port()});
    ASSERT_EQ(recorder.waitBeyondPreparing(), ConnectionState::ready);
    bool received = false;
    // The peer sends nothing, so this receive stays pending, and a call of its handler could come
    // only from the destruction below.
    connection->receive(4, [&](std::vector<std::byte>, const std::optional<ConnectionError>&) { received = true; });
    // Counted after `ready`; a `cancelled` or `failed` reported because of the destruction would
    // raise it.
    const auto before = recorder.seen().size();
    connection.reset();
    // Let the queue run whatever the destruction left behind.
    Waitable<bool> drained;
    // The queue is serial: the outer job runs after everything queued so far, the inner one after
    // whatever those jobs queued in turn.
    queue->async([&] { queue->async([&] { drained.set(true); }); });
    drained.wait();
    EXPECT_FALSE(received);
    EXPECT_EQ(recorder.seen().size(), before);
}

} // namespace
} // namespace tarn
