/*
 * Runs the usbmuxd client and the dialer built on it against a fake daemon on a Unix socket in a
 * temporary folder. The fixture's tests script that daemon with devices, forwarded ports and
 * forced results, turn a client coroutine into a blocking call, then check both the result and
 * what the daemon recorded of the requests. Tunnels are checked by sending bytes to an echo peer
 * behind a forwarded port and comparing what returns. Two tests do without the fixture: one plays
 * a daemon that hangs up in the middle of a header, the other checks how the socket path follows
 * the environment.
 */
#include "transport/usbmux.h"
#include "transport/usbmuxd_dialer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <plist/plist.h>

#include "platform/linux/net/asio_connection.h"
#include "platform/linux/process_signals.h"
#include "runtime/one_shot.h"
#include "runtime/serial_queue.h"
#include "support/fake_usbmuxd.h"
#include "support/loopback_peer.h"
#include "support/temp_folder.h"
#include "support/delivered_task.h"
#include "support/waitable.h"

namespace tarn {
namespace {

using test::deliver;

using test::FakeUsbmuxd;
using test::Waitable;
using Failure = Usbmux::Failure;

template <typename T>
using Result = UsbmuxClient::Result<T>;

class UsbmuxClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Writing to a socket whose other end has closed raises SIGPIPE, which by default ends the
        // whole test process; the tests here do stop the daemon under a client.
        ignoreBrokenPipeSignal();
        daemon.start();
    }

    // Runs an operation on the client's queue and waits for its result.
    template <typename T>
    T run(Task<T> task)
    {
        // Call this from the test thread, not from work on the queue: the wait blocks, and a
        // blocked serial queue could not run the task. The result is shared because both the
        // coroutine and this thread use it.
        auto result = std::make_shared<Waitable<T>>();
        spawn(*queue, deliver(std::move(task), result));
        auto value = result->wait();
        // An empty value means that the wait ended without a result. There is then no T to return,
        // so the failure is recorded first and the process aborted.
        if (!value) {
            ADD_FAILURE() << "the operation did not finish";
            std::abort();
        }
        return std::move(*value);
    }

    // The order of these members matters: path is made from folder, and daemon and client from
    // path. Destruction runs in reverse, so the client goes before the queue, the factory and the
    // daemon, and the folder last.
    test::TempFolder folder{"tarn-usbmux"};
    std::string path = (folder / "usbmuxd").string();
    FakeUsbmuxd daemon{path};
    AsioConnectionFactory factory;
    std::shared_ptr<Queue> queue = makeSerialQueue("usbmux");
    UsbmuxClient client{factory, path};
};

TEST_F(UsbmuxClientTest, ListsUsbDevicesInOrderAndNamesTheProgram)
{
    // Number 7 comes before 3 to show that the list keeps the order of attachment and is not
    // sorted. The network device between them must be left out, and an empty name must read as no
    // name.
    daemon.attach({7, "UDID-A", ""});
    daemon.attach({.deviceID = 8, .udid = "UDID-NET", .name = "", .connectionType = "Network"});
    daemon.attach({3, "UDID-B", ""});

    auto devices = run(client.listDevices(*queue));
    ASSERT_TRUE(devices.has_value()) << devices.error().description();
    const std::vector<UsbmuxDevice> expected = {{7, "UDID-A", std::nullopt}, {3, "UDID-B", std::nullopt}};
    EXPECT_EQ(*devices, expected);
    EXPECT_EQ(daemon.lastProgName(), "Korvane");

    daemon.detach(7);
    devices = run(client.listDevices(*queue));
    ASSERT_TRUE(devices.has_value());
    EXPECT_EQ(*devices, (std::vector<UsbmuxDevice>{{3, "UDID-B", std::nullopt}}));
}

TEST_F(UsbmuxClientTest, ConnectFailuresCarryTheDaemonsVerdict)
{
    daemon.attach({4, "UDID-A", ""});
    struct Case {
        std::optional<std::string> udid;
        std::optional<std::int64_t> forcedResult;
        std::string description;
    };
    // With no UDID the client takes the attached device, 4, and the daemon refuses since no port
    // is forwarded. A forced 2 reads as no device, while 6 has no wording of its own and is
    // reported by its number.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "the device is not listening on the port"}, // nothing forwarded
        {"UDID-A", 2, "no USB device attached"},
        {"UDID-A", 6, "usbmuxd result 6"},
        {"UDID-OTHER", std::nullopt, "no USB device attached"},
    };
    for (const Case& c : cases) {
        // Set for every case, nullopt included, so that a result forced for one case does not
        // carry over to the next.
        daemon.overrideConnectResult(c.forcedResult);
        auto tunnel = run(client.connect(c.udid, 5000, *queue));
        ASSERT_FALSE(tunnel.has_value()) << c.description;
        EXPECT_EQ(tunnel.error().description(), c.description);
    }
    // The unknown UDID was settled from the list, without asking for a tunnel.
    const auto requests = daemon.requestTypes();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "Connect"), 3);
}

TEST_F(UsbmuxClientTest, ConnectByNumberToAGoneDeviceIsNoDevice)
{
    // The explicit std::int64_t asks for a device by its number instead of by an optional UDID.
    auto tunnel = run(client.connect(std::int64_t{99}, 5000, *queue));
    ASSERT_FALSE(tunnel.has_value());
    EXPECT_EQ(tunnel.error().kind, Failure::Kind::noDevice);
}

// Sends the bytes and, once the send has completed, reads back as many. The tunnel and the bytes
// are taken by value so that they live in the coroutine's frame across its suspensions; the queue
// is a reference and must outlive the task.
Task<Result<std::vector<std::byte>>> echoThrough(std::shared_ptr<Connection> tunnel, std::vector<std::byte> bytes, Queue& queue)
{
    auto sent = std::make_shared<OneShot<std::optional<ConnectionError>>>();
    // Taken before the move below, after which the vector's size can no longer be relied on.
    const std::size_t size = bytes.size();
    tunnel->send(std::move(bytes), [sent](const std::optional<ConnectionError>& error) { sent->resume(error); });
    auto settled = co_await sent->wait(queue);
    // Two layers: the outer optional is empty when the wait brought no answer, and the inner one
    // holds an error when the send failed. Success is an outer value with an empty inner one.
    if (!settled || *settled) {
        co_return tl::make_unexpected(Failure::protocolError("send failed"));
    }
    co_return co_await UsbmuxClient::receiveExactly(size, tunnel, queue);
}

TEST_F(UsbmuxClientTest, TunnelCarriesBytesBothWaysToTheForwardedPort)
{
    test::LoopbackPeer echo({.behaviour = test::LoopbackPeer::Behaviour::echo});
    daemon.attach({5, "UDID-A", ""});
    daemon.attach({6, "UDID-B", ""});
    // Device 6 alone forwards the port, so a tunnel opened to the first device by mistake would be
    // refused.
    daemon.forwardPort(6, 51000, echo.port());

    auto tunnel = run(client.connect(std::optional<std::string>("UDID-B"), 51000, *queue));
    ASSERT_TRUE(tunnel.has_value()) << tunnel.error().description();
    // The request carries the port with its two bytes exchanged: 51000 is 0xC738, so the daemon
    // sees 0x38C7, which is 14535.
    EXPECT_EQ(daemon.lastPortNumber(), Usbmux::swappedPort(51000));
    EXPECT_EQ((*tunnel)->state(), ConnectionState::ready);

    std::vector<std::byte> payload(100000);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        // The cast keeps the low byte, so the values run 3, 10, 17 and so on, and 37 * 7 + 3 = 262
        // becomes 6. As 7 is odd, all 256 values occur before the pattern repeats, and a lost or
        // doubled piece shows unless its length is a multiple of 256.
        payload[i] = static_cast<std::byte>(i * 7 + 3);
    }
    auto echoed = run(echoThrough(*tunnel, payload, *queue));
    ASSERT_TRUE(echoed.has_value()) << echoed.error().description();
    EXPECT_EQ(*echoed, payload);
    (*tunnel)->cancel();
}

TEST_F(UsbmuxClientTest, DeviceNameComesFromLockdown)
{
    daemon.attach({5, "UDID-A", "Ana’s iPhone"});
    daemon.attach({6, "UDID-B", ""});

    auto name = run(client.deviceName(5, *queue));
    ASSERT_TRUE(name.has_value()) << name.error().description();
    EXPECT_EQ(*name, "Ana’s iPhone");
    // Lockdown's port 62078 in the same swapped form: 0xF27E becomes 0x7EF2, which is 32498.
    EXPECT_EQ(daemon.lastPortNumber(), 32498);

    auto unnamed = run(client.deviceName(6, *queue));
    ASSERT_FALSE(unnamed.has_value());
    EXPECT_EQ(unnamed.error().description(), "usbmuxd protocol error: lockdown GetValue(DeviceName) not answered");
}

// What the test needs of a received message (Waitable hands out copies; a Plist cannot be copied).
struct Summary {
    std::optional<std::string> type;
    std::optional<std::int64_t> deviceID;
    std::optional<UsbmuxDevice> device;
};

Task<Result<Summary>> readSummary(std::shared_ptr<Connection> connection, Queue& queue)
{
    auto message = co_await UsbmuxClient::readMessage(connection, queue);
    if (!message) {
        co_return tl::make_unexpected(message.error());
    }
    // Borrowed from message, which owns the tree; the summary's values are taken out while message
    // is still alive.
    plist_t dict = message->get();
    co_return Summary{stringValue(dictionaryItem(dict, "MessageType")), integerValue(dictionaryItem(dict, "DeviceID")),
                      Usbmux::deviceFromProperties(dictionaryItem(dict, "Properties"))};
}

TEST_F(UsbmuxClientTest, ListenDeliversTheResultThenAttachAndDetachEvents)
{
    auto listening = run(client.openConnection(*queue));
    ASSERT_TRUE(listening.has_value()) << listening.error().description();
    Plist request = makeDictionary();
    setString(request.get(), "MessageType", "Listen");
    // The request is passed as a raw pointer, and run() returns after the send has finished, so
    // the dictionary outlives its use.
    ASSERT_TRUE(run(UsbmuxClient::sendMessage(request.get(), *listening, *queue)).has_value());

    // The reply to Listen and the later events share one stream, so the reply has to be read off
    // before the first event.
    auto result = run(readSummary(*listening, *queue));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->type, "Result");

    daemon.attach({12, "UDID-C", ""});
    auto attached = run(readSummary(*listening, *queue));
    ASSERT_TRUE(attached.has_value());
    EXPECT_EQ(attached->type, "Attached");
    EXPECT_EQ(attached->deviceID, 12);
    EXPECT_EQ(attached->device, (UsbmuxDevice{12, "UDID-C", std::nullopt}));

    daemon.detach(12);
    auto detached = run(readSummary(*listening, *queue));
    ASSERT_TRUE(detached.has_value());
    EXPECT_EQ(detached->type, "Detached");
    EXPECT_EQ(detached->deviceID, 12);

    // A daemon that goes away ends the stream as a closed socket.
    daemon.stop();
    auto ended = run(readSummary(*listening, *queue));
    ASSERT_FALSE(ended.has_value());
    EXPECT_EQ(ended.error().description(), "usbmuxd protocol error: socket closed");
    (*listening)->cancel();
}

TEST_F(UsbmuxClientTest, NoDaemonIsANetworkErrorAndARestartedDaemonAnswers)
{
    daemon.stop();
    auto devices = run(client.listDevices(*queue));
    ASSERT_FALSE(devices.has_value());
    // Here the connection itself fails, which is a network error; a stream that closes after
    // connecting is a protocol error instead.
    EXPECT_EQ(devices.error().kind, Failure::Kind::network);

    // The fake daemon accepts devices while stopped and lists them after its start. The same
    // client is used again, so an earlier failure must not stick to it.
    daemon.attach({1, "UDID-A", ""});
    daemon.start();
    devices = run(client.listDevices(*queue));
    ASSERT_TRUE(devices.has_value()) << devices.error().description();
    EXPECT_EQ(devices->size(), 1u);
}

TEST_F(UsbmuxClientTest, DialerKeepsRefusedAndNoDeviceAndDescribesTheRest)
{
    test::LoopbackPeer echo({.behaviour = test::LoopbackPeer::Behaviour::echo});
    daemon.attach({5, "UDID-A", ""});
    daemon.forwardPort(5, 52000, echo.port());
    UsbmuxdDialer dialer(factory, path);

    auto tunnel = run(dialer.connect("UDID-A", 52000, *queue));
    ASSERT_TRUE(tunnel.has_value()) << tunnel.error().description;
    auto echoed = run(echoThrough(*tunnel, test::bytesOf("hello"), *queue));
    ASSERT_TRUE(echoed.has_value());
    EXPECT_EQ(test::textOf(*echoed), "hello");
    (*tunnel)->cancel();

    using Kind = UsbmuxDialer::Failure::Kind;
    struct Case {
        std::optional<std::string> udid;
        std::uint16_t port;
        std::optional<std::int64_t> forcedResult;
        Kind kind;
        std::string description;
    };
    // Each case isolates one cause: 52001 is not forwarded, UDID-B is not attached, and the last
    // would succeed on the forwarded 52000 but for the forced 6. That result has no kind of its
    // own, so it becomes other and keeps the client's description.
    const Case cases[] = {
        {"UDID-A", 52001, std::nullopt, Kind::refused, "the device is not listening on the port"},
        {"UDID-B", 52000, std::nullopt, Kind::noDevice, "no USB device attached"},
        {std::nullopt, 52000, 6, Kind::other, "usbmuxd result 6"},
    };
    for (const Case& c : cases) {
        daemon.overrideConnectResult(c.forcedResult);
        auto failed = run(dialer.connect(c.udid, c.port, *queue));
        ASSERT_FALSE(failed.has_value()) << c.description;
        EXPECT_EQ(failed.error().kind, c.kind);
        EXPECT_EQ(failed.error().description, c.description);
    }
}

// A daemon that sends ten bytes of a header and hangs up.
TEST(UsbmuxTruncatedReply, IsASocketClosedProtocolError)
{
    ignoreBrokenPipeSignal();
    test::TempFolder folder{"tarn-usbmux"};
    const std::string path = (folder / "usbmuxd").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening starts before the thread and the client do, so the client can connect even if
    // accept() has not been reached yet.
    ASSERT_EQ(::listen(listener, 1), 0);
    std::thread peer([listener] {
        const int client = ::accept(listener, nullptr, nullptr);
        std::array<char, 4096> request{};
        // The request is read before hanging up because on Linux closing a Unix socket with unread
        // data gives the other end a connection reset instead of a plain end of stream.
        [[maybe_unused]] auto got = ::recv(client, request.data(), request.size(), 0);
        // A header is four 32-bit fields, 16 bytes; these ten end halfway through the third, so
        // the client is still waiting for the rest when the socket closes.
        const char partial[10] = {16, 0, 0, 0, 1, 0, 0, 0, 8, 0};
        [[maybe_unused]] auto put = ::send(client, partial, sizeof partial, MSG_NOSIGNAL);
        ::close(client);
    });

    AsioConnectionFactory factory;
    auto queue = makeSerialQueue("usbmux");
    UsbmuxClient client(factory, path);
    auto result = std::make_shared<Waitable<Result<std::vector<UsbmuxDevice>>>>();
    spawn(*queue, deliver(client.listDevices(*queue), result));
    auto devices = result->wait();
    // Joined before the assertions: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the process.
    peer.join();
    ::close(listener);
    ::unlink(path.c_str());
    // The outer optional tells whether the operation finished in time, the inner result whether it
    // succeeded.
    ASSERT_TRUE(devices.has_value());
    ASSERT_FALSE(devices->has_value());
    EXPECT_EQ(devices->error().description(), "usbmuxd protocol error: socket closed");
}

TEST(UsbmuxSocketPath, EnvironmentOverridesTheDefault)
{
    ::unsetenv("USBMUXD_SOCKET_ADDRESS");
    EXPECT_EQ(Usbmux::socketPath(), "/var/run/usbmuxd");
    ::setenv("USBMUXD_SOCKET_ADDRESS", "UNIX:/tmp/other.sock", 1);
    // The path is looked up anew on this call, and the "UNIX:" prefix is taken off it.
    EXPECT_EQ(Usbmux::socketPath(), "/tmp/other.sock");
    ::unsetenv("USBMUXD_SOCKET_ADDRESS");
}

} // namespace
} // namespace tarn
