/*
 * Talks to the usbmux daemon over its Unix socket to list devices, open a connection to a device's
 * port and ask a device its name. Each public operation opens its own connection, and exchange
 * sends one request and reads one reply on it. Callbacks become awaitable through OneShot: the
 * callback resumes it, the coroutine waits on it, and an empty wait is reported as a cancellation.
 * A connection is cancelled when its operation ends, except the one that connect hands to its
 * caller.
 */
#include "transport/usbmux.h"

#include <utility>

#include "runtime/one_shot.h"
#include "runtime/queue.h"

namespace tarn {
namespace {

using Usbmux::Failure;

// Ends a connection on every path out of an operation unless it was handed over.
class CancelOnExit {
public:
    explicit CancelOnExit(std::shared_ptr<Connection> connection) : connection(std::move(connection)) {}
    // As a local of a coroutine the guard lives in its frame, so this also runs when a suspended
    // task is destroyed, not only on co_return.
    ~CancelOnExit()
    {
        if (connection) {
            connection->cancel();
        }
    }
    CancelOnExit(const CancelOnExit&) = delete;
    CancelOnExit& operator=(const CancelOnExit&) = delete;
    // Gives up the guard's reference without cancelling; the connection stays open for whoever
    // else holds it.
    void release() { connection.reset(); }

private:
    std::shared_ptr<Connection> connection;
};

Failure cancelledFailure()
{
    return Failure::network(ConnectionError{ConnectionError::Domain::other, 0, "connection cancelled"});
}

} // namespace

UsbmuxClient::UsbmuxClient(ConnectionFactory& factory, std::string socketPath)
    : factory(factory), path(std::move(socketPath))
{
}

// Returns a connection that is ready for use, or an error after cancelling it. No CancelOnExit is
// at work here, so each failing path cancels by itself.
Task<UsbmuxClient::Result<UsbmuxClient::ConnectionPtr>> UsbmuxClient::openConnection(Queue& queue) const
{
    auto connection = factory.makeConnection(queue, UnixPath{path}, std::nullopt);
    auto outcome = std::make_shared<OneShot<std::optional<ConnectionError>>>();
    // Installed before start, so that no state change is missed. It captures only the outcome;
    // capturing the connection as well would make the connection own itself.
    connection->setStateHandler([outcome](ConnectionState state, const std::optional<ConnectionError>& error) {
        // The first decisive state ends the wait; OneShot ignores later ones.
        if (state == ConnectionState::ready) {
            outcome->resume(std::nullopt);
        } else if (state == ConnectionState::waiting || state == ConnectionState::failed) {
            outcome->resume(error.value_or(ConnectionError{ConnectionError::Domain::other, 0, text(state)}));
        } else if (state == ConnectionState::cancelled) {
            outcome->resume(ConnectionError{ConnectionError::Domain::other, 0, "connection cancelled"});
        }
    });
    connection->start();
    auto settled = co_await outcome->wait(queue);
    if (!settled) {
        connection->cancel();
        co_return tl::make_unexpected(cancelledFailure());
    }
    // Two optionals are nested: the outer one says whether the wait settled at all, the inner one
    // holds the error. Ready settles with an empty inner value.
    if (*settled) {
        connection->cancel();
        co_return tl::make_unexpected(Failure::network(**settled));
    }
    // The wait is over, so the handler goes, and the new owner starts with none installed.
    connection->setStateHandler(nullptr);
    co_return connection;
}

// The request is a borrowed node: the caller keeps its tree alive until the task is done. If
// encoding fails, nothing is sent.
Task<UsbmuxClient::Result<void>> UsbmuxClient::sendMessage(PlistNode request, ConnectionPtr connection, Queue& queue)
{
    auto message = Usbmux::encodeRequest(request);
    if (!message) {
        co_return tl::make_unexpected(message.error());
    }
    // Shared with the callback, which may still fire after this coroutine has given up waiting.
    auto sent = std::make_shared<OneShot<std::optional<ConnectionError>>>();
    connection->send(std::move(*message), [sent](const std::optional<ConnectionError>& error) { sent->resume(error); });
    auto settled = co_await sent->wait(queue);
    if (!settled) {
        co_return tl::make_unexpected(cancelledFailure());
    }
    if (*settled) {
        co_return tl::make_unexpected(Failure::network(**settled));
    }
    co_return Result<void>{};
}

Task<UsbmuxClient::Result<std::vector<std::byte>>> UsbmuxClient::receiveExactly(std::size_t count,
                                                                                ConnectionPtr connection, Queue& queue)
{
    struct Received {
        std::vector<std::byte> bytes;
        std::optional<ConnectionError> error;
    };
    auto received = std::make_shared<OneShot<Received>>();
    connection->receive(count, [received](std::vector<std::byte> bytes, const std::optional<ConnectionError>& error) {
        received->resume(Received{std::move(bytes), error});
    });
    auto settled = co_await received->wait(queue);
    if (!settled) {
        co_return tl::make_unexpected(cancelledFailure());
    }
    // Tested before the error on purpose: a read that delivered every byte succeeds even if the
    // stream ended with it. With 16 bytes asked for, 16 plus an error are returned, while 10 fall
    // through to the errors below.
    if (settled->bytes.size() == count) {
        co_return std::move(settled->bytes);
    }
    // The connection reports the end of the stream as an error of no particular domain; a short read
    // without a real network error is the daemon or device hanging up.
    if (settled->error && settled->error->domain != ConnectionError::Domain::other) {
        co_return tl::make_unexpected(Failure::network(*settled->error));
    }
    co_return tl::make_unexpected(Failure::protocolError("socket closed"));
}

// Reads in two steps, since the size of the payload is known only from the header. The result owns
// its tree.
Task<UsbmuxClient::Result<Plist>> UsbmuxClient::readMessage(ConnectionPtr connection, Queue& queue)
{
    auto header = co_await receiveExactly(Usbmux::headerSize, connection, queue);
    if (!header) {
        co_return tl::make_unexpected(header.error());
    }
    // The fixed-size span needs exactly headerSize bytes behind it, which receiveExactly
    // guarantees on success.
    auto length = Usbmux::messageLength(std::span<const std::byte, Usbmux::headerSize>(header->data(), Usbmux::headerSize));
    if (!length) {
        co_return tl::make_unexpected(length.error());
    }
    // The length includes the header, so an equal value means no payload, and the reply is an
    // empty dictionary rather than a read of zero bytes. A length of headerSize + 200 leaves 200
    // bytes to read.
    if (*length == Usbmux::headerSize) {
        co_return makeDictionary();
    }
    auto payload = co_await receiveExactly(*length - Usbmux::headerSize, connection, queue);
    if (!payload) {
        co_return tl::make_unexpected(payload.error());
    }
    co_return Usbmux::decodePayload(*payload);
}

// Nothing here matches a reply to its request except their order, so a connection must carry one
// exchange at a time.
Task<UsbmuxClient::Result<Plist>> UsbmuxClient::exchange(PlistNode request, ConnectionPtr connection, Queue& queue)
{
    auto sent = co_await sendMessage(request, connection, queue);
    if (!sent) {
        co_return tl::make_unexpected(sent.error());
    }
    co_return co_await readMessage(std::move(connection), queue);
}

Task<UsbmuxClient::Result<std::vector<UsbmuxDevice>>> UsbmuxClient::listDevices(Queue& queue) const
{
    auto connection = co_await openConnection(queue);
    if (!connection) {
        co_return tl::make_unexpected(connection.error());
    }
    CancelOnExit guard(*connection);
    // Held in a named local because exchange only borrows the node across its suspensions.
    Plist request = Usbmux::listDevicesRequest();
    auto reply = co_await exchange(request.get(), *connection, queue);
    if (!reply) {
        co_return tl::make_unexpected(reply.error());
    }
    co_return Usbmux::devicesOf(reply->get());
}

// The connection that carried the request becomes the tunnel: once the daemon accepts, the same
// socket carries the bytes of the device's port. That is why it is returned and not replaced by a
// new one.
Task<UsbmuxClient::Result<UsbmuxClient::ConnectionPtr>> UsbmuxClient::connect(std::int64_t deviceID, std::uint16_t port,
                                                                              Queue& queue) const
{
    auto connection = co_await openConnection(queue);
    if (!connection) {
        co_return tl::make_unexpected(connection.error());
    }
    CancelOnExit guard(*connection);
    Plist request = Usbmux::connectRequest(deviceID, port);
    auto reply = co_await exchange(request.get(), *connection, queue);
    if (!reply) {
        co_return tl::make_unexpected(reply.error());
    }
    auto judged = Usbmux::judgeConnectReply(reply->get());
    if (!judged) {
        co_return tl::make_unexpected(judged.error());
    }
    // The guard has its own reference, so moving the connection out does not disarm it; without
    // this the caller would receive a cancelled connection.
    guard.release();
    co_return std::move(*connection);
}

Task<UsbmuxClient::Result<UsbmuxClient::ConnectionPtr>> UsbmuxClient::connect(std::optional<std::string> udid,
                                                                              std::uint16_t port, Queue& queue) const
{
    auto devices = co_await listDevices(queue);
    if (!devices) {
        co_return tl::make_unexpected(devices.error());
    }
    const UsbmuxDevice* chosen = nullptr;
    for (const UsbmuxDevice& device : *devices) {
        // Without a udid the first device listed is taken; with one, the first exact match. An
        // empty list or no match ends as noDevice.
        if (!udid || device.udid == *udid) {
            chosen = &device;
            break;
        }
    }
    if (chosen == nullptr) {
        co_return tl::make_unexpected(Failure::noDevice());
    }
    // `chosen` points into the list held by this coroutine's frame. The ID is looked up afresh on
    // each call and then used on a second connection.
    co_return co_await connect(chosen->deviceID, port, queue);
}

Task<UsbmuxClient::Result<std::string>> UsbmuxClient::deviceName(std::int64_t deviceID, Queue& queue) const
{
    auto tunnel = co_await connect(deviceID, Usbmux::lockdownPort, queue);
    if (!tunnel) {
        co_return tl::make_unexpected(tunnel.error());
    }
    // Never released: the tunnel serves this one question and is cancelled on every path, success
    // included.
    CancelOnExit guard(*tunnel);
    auto request = Usbmux::lockdownNameRequest();
    if (!request) {
        co_return tl::make_unexpected(request.error());
    }
    // Sent directly instead of through sendMessage, which would wrap it as a usbmux message; past
    // the tunnel the peer is the device, with its own framing.
    auto sent = std::make_shared<OneShot<std::optional<ConnectionError>>>();
    (*tunnel)->send(std::move(*request), [sent](const std::optional<ConnectionError>& error) { sent->resume(error); });
    auto settled = co_await sent->wait(queue);
    if (!settled) {
        co_return tl::make_unexpected(cancelledFailure());
    }
    if (*settled) {
        co_return tl::make_unexpected(Failure::network(**settled));
    }
    auto prefix = co_await receiveExactly(Usbmux::lockdownLengthSize, *tunnel, queue);
    if (!prefix) {
        co_return tl::make_unexpected(prefix.error());
    }
    auto length = Usbmux::lockdownReplyLength(
        std::span<const std::byte, Usbmux::lockdownLengthSize>(prefix->data(), Usbmux::lockdownLengthSize));
    if (!length) {
        co_return tl::make_unexpected(length.error());
    }
    // This length counts only what follows the prefix, so nothing is subtracted, unlike in
    // readMessage.
    auto reply = co_await receiveExactly(*length, *tunnel, queue);
    if (!reply) {
        co_return tl::make_unexpected(reply.error());
    }
    co_return Usbmux::deviceNameOf(*reply);
}

} // namespace tarn
