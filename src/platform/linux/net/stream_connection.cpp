/*
 * Drives one stream, dialled or accepted, over TCP, TLS or a Unix-domain socket, through a single
 * state machine on one io_context. A dialled stream resolves, connects and perhaps shakes hands,
 * while an accepted one joins at streamConnected(); from ready on both share the same receive and
 * send paths. The owner's handle only posts work, and the pending operations keep the core alive.
 * Every ending but waiting passes through close(), which answers what is still outstanding.
 */
#include "platform/linux/net/stream_connection.h"

#include <atomic>
#include <deque>
#include <utility>
#include <vector>

#include <asio/connect.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>

#include "platform/linux/net/socket_priority.h"

namespace tarn {

namespace {

using Tcp = asio::ip::tcp;
using Local = asio::local::stream_protocol;
using TlsStream = asio::ssl::stream<Tcp::socket>;

ConnectionError plainError(const char* what) { return ConnectionError{ConnectionError::Domain::other, 0, what}; }

// Errors that say the peer cannot be reached right now, rather than that it refused or failed.
bool meansWaiting(const std::error_code& error)
{
    // A refused connection is not in this list, so ECONNREFUSED ends in failed, while a name that
    // does not resolve ends in waiting.
    return error == asio::error::network_unreachable || error == asio::error::host_unreachable ||
           error == asio::error::network_down || error == asio::error::host_not_found ||
           error == asio::error::host_not_found_try_again || error == asio::error::no_data;
}

// One stream and everything in flight on it. Lives on `io`: every member below `io` is touched
// only by work running there, except `current` and `abandoned`, which any thread may read.
class StreamCore : public std::enable_shared_from_this<StreamCore> {
public:
    // A stream to dial.
    StreamCore(asio::io_context& io, ConnectionEndpoint endpoint, std::optional<TlsPskParameters> tls)
        : io(io), endpoint(std::move(endpoint)), dialTls(std::move(tls)), resolver(io)
    {
    }

    // A stream a listener accepted.
    StreamCore(asio::io_context& io, Tcp::socket socket, std::shared_ptr<TlsPskContext> tls)
        : io(io), resolver(io), tlsContext(std::move(tls))
    {
        // An accepted socket goes into exactly one of the two streams. For a dialled connection
        // both stay empty until the name is resolved, and begin() tells the two cases apart by
        // that.
        if (tlsContext) {
            tlsStream.emplace(std::move(socket), tlsContext->context);
        } else {
            tcp.emplace(std::move(socket));
        }
    }

    // Takes effect on the calling thread, without a post, so call it before start(), while no work
    // on `io` can be reading the handler.
    void setStateHandler(Connection::StateHandler handler) { stateHandler = std::move(handler); }
    ConnectionState state() const { return current; }

    void start()
    {
        asio::post(io, [self = shared_from_this()] { self->begin(); });
    }

    void cancel()
    {
        asio::post(io, [self = shared_from_this()] { self->close(ConnectionState::cancelled, std::nullopt); });
    }

    // The owner's handle is going away. The flag silences every owner handler at once, even one
    // whose completion is already queued; the posted work then drops them and closes the stream.
    void abandon()
    {
        abandoned = true;
        asio::post(io, [self = shared_from_this()] {
            // The flag is already set, so close() tells the owner nothing. It also returns early
            // on a finished stream, which is why the handlers are cleared separately below; that
            // releases whatever they captured.
            self->close(ConnectionState::cancelled, std::nullopt);
            self->stateHandler = nullptr;
            self->pendingReceive = nullptr;
        });
    }

    void receive(std::size_t length, Connection::ReceiveHandler done)
    {
        asio::post(io, [self = shared_from_this(), length, done = std::move(done)]() mutable {
            self->startReceive(length, std::move(done));
        });
    }

    void send(std::vector<std::byte> bytes, Connection::SendHandler done)
    {
        asio::post(io, [self = shared_from_this(), bytes = std::move(bytes), done = std::move(done)]() mutable {
            self->writes.push_back(Write{std::move(bytes), std::move(done)});
            // A size of 1 means nothing was in flight, so this send starts the chain. Otherwise
            // written() reaches the new entry after those before it, which keeps sends in order
            // and their bytes unmixed.
            if (self->writes.size() == 1) {
                self->writeNext();
            }
        });
    }

private:
    struct Write {
        std::vector<std::byte> bytes;
        Connection::SendHandler done;
    };

    // Waiting does not count as finished: cancel() can still turn it into cancelled. It is no
    // restart point either, since begin() accepts only setup, so trying again takes a new
    // connection.
    bool finished() const { return current == ConnectionState::failed || current == ConnectionState::cancelled; }

    void report(ConnectionState state, const std::optional<ConnectionError>& error)
    {
        // Changed first, so the handler and any state() call inside it agree.
        current = state;
        if (stateHandler && !abandoned) {
            stateHandler(state, error);
        }
    }

    // Calls an owner's handler unless it is empty or the handle is gone. The flag is read at the
    // moment of the call, which covers completions queued before abandon().
    template <typename Handler, typename... Arguments>
    void tell(Handler& handler, Arguments&&... arguments)
    {
        if (handler && !abandoned) {
            handler(std::forward<Arguments>(arguments)...);
        }
    }

    void begin()
    {
        // Makes start() a one-time step: later calls, or one that runs after cancel(), are
        // ignored.
        if (current != ConnectionState::setup) {
            return;
        }
        report(ConnectionState::preparing, std::nullopt);
        if (tcp || tlsStream) {
            // Accepted: the stream is there already.
            streamConnected(std::error_code());
            return;
        }
        // A Unix-domain stream skips the resolver and is ready once connected; the TLS parameters
        // are read only in resolved(), on the TCP path.
        if (const auto* unixPath = std::get_if<UnixPath>(&endpoint)) {
            local.emplace(io);
            local->async_connect(Local::endpoint(unixPath->path),
                                 [self = shared_from_this()](const std::error_code& error) { self->streamConnected(error); });
            return;
        }
        const auto& hostPort = std::get<HostPort>(endpoint);
        resolver.async_resolve(hostPort.host, std::to_string(hostPort.port),
                               [self = shared_from_this()](const std::error_code& error, Tcp::resolver::results_type results) {
                                   self->resolved(error, std::move(results));
                               });
    }

    void resolved(const std::error_code& error, Tcp::resolver::results_type results)
    {
        // A cancel() may land while a successful result is already queued. Without this check a
        // new socket would be made and connected after the stream was reported cancelled.
        if (finished()) {
            return;
        }
        if (error) {
            fail(error);
            return;
        }
        if (dialTls) {
            auto context = makeTlsPskContext(*dialTls, TlsRole::client);
            if (!context) {
                // This is already a described error, not an error code, so it bypasses fail() and
                // can never become waiting.
                close(ConnectionState::failed, context.error());
                return;
            }
            tlsContext = std::move(*context);
            // The TLS stream must exist before connecting because it owns the TCP socket that is
            // connected, as its next layer.
            tlsStream.emplace(io, tlsContext->context);
        } else {
            tcp.emplace(io);
        }
        Tcp::socket& socket = tlsStream ? tlsStream->next_layer() : *tcp;
        asio::async_connect(socket, results, [self = shared_from_this()](const std::error_code& connectError, const Tcp::endpoint&) {
            self->streamConnected(connectError);
        });
    }

    void streamConnected(const std::error_code& error)
    {
        // close() has already reported the ending, so a late connect result is dropped.
        if (finished()) {
            return;
        }
        if (error) {
            fail(error);
            return;
        }
        // Set before the handshake, so its packets are covered as well. A refused no-delay option
        // is ignored, and the stream works without it.
        if (tcp || tlsStream) {
            std::error_code ignored;
            Tcp::socket& socket = tlsStream ? tlsStream->next_layer() : *tcp;
            socket.set_option(Tcp::no_delay(true), ignored);
            markInteractiveVideo(socket.native_handle());
        }
        if (!tlsStream) {
            report(ConnectionState::ready, std::nullopt);
            return;
        }
        // The role comes from the context: resolved() builds a client one, while an accepted
        // stream uses the role of the context it was given.
        const auto role = tlsContext->role == TlsRole::client ? asio::ssl::stream_base::client : asio::ssl::stream_base::server;
        tlsStream->async_handshake(role, [self = shared_from_this()](const std::error_code& handshakeError) {
            // Guards against reporting ready or failed after a cancel() made during the handshake.
            if (self->finished()) {
                return;
            }
            if (handshakeError) {
                self->fail(handshakeError);
                return;
            }
            self->report(ConnectionState::ready, std::nullopt);
        });
    }

    template <typename Body>
    void withStream(Body&& body)
    {
        // The body is a generic lambda, compiled once for each stream type, so reading and writing
        // are written only once. At most one of the three streams is set.
        if (tlsStream) {
            body(*tlsStream);
        } else if (tcp) {
            body(*tcp);
        } else if (local) {
            body(*local);
        }
    }

    void startReceive(std::size_t length, Connection::ReceiveHandler done)
    {
        if (current != ConnectionState::ready) {
            // The receive is refused with no bytes and an error, and the state stays as it is.
            tell(done, std::vector<std::byte>{}, std::optional<ConnectionError>(plainError("the connection is not ready")));
            return;
        }
        // There is room for one receive. The caller must wait for its answer before starting
        // another, or the handler and buffer in use would be replaced.
        pendingReceive = std::move(done);
        receiveBuffer.assign(length, std::byte{0});
        withStream([&](auto& stream) {
            // Completes only when all `length` bytes are in or the stream fails, so success never
            // means a short read.
            asio::async_read(stream, asio::buffer(receiveBuffer), asio::transfer_exactly(length),
                             [self = shared_from_this()](const std::error_code& error, std::size_t count) {
                                 self->received(error, count);
                             });
        });
    }

    void received(const std::error_code& error, std::size_t count)
    {
        // Empty if close() answered first; the late completion then only clears the buffer.
        auto done = std::exchange(pendingReceive, nullptr);
        std::vector<std::byte> bytes = std::exchange(receiveBuffer, {});
        // Keeps only what arrived: a receive of 16 bytes cut off after 5 passes on those 5 with
        // the error.
        bytes.resize(count);
        std::optional<ConnectionError> described;
        if (error) {
            described = describeStreamError(error);
        }
        tell(done, std::move(bytes), described);
        if (error) {
            // Comes after the answer above, so the owner sees the last bytes before it hears that
            // the connection failed. With pendingReceive already empty, close() does not answer
            // the same receive twice.
            breakStream(error);
        }
    }

    void writeNext()
    {
        if (writes.empty()) {
            return;
        }
        // A send made while the stream is still preparing ends up here and fails at once; callers
        // wait for ready.
        if (current != ConnectionState::ready) {
            failWrites(plainError("the connection is not ready"));
            return;
        }
        withStream([&](auto& stream) {
            // The buffer points into the front entry, so that entry is popped only in written().
            // Adding to the back of a deque leaves it in place.
            asio::async_write(stream, asio::buffer(writes.front().bytes),
                              [self = shared_from_this()](const std::error_code& error, std::size_t) { self->written(error); });
        });
    }

    void written(const std::error_code& error)
    {
        // Happens when close() emptied the queue while this write was in flight; its handler has
        // been told already.
        if (writes.empty()) {
            return;
        }
        Write write = std::move(writes.front());
        writes.pop_front();
        if (error) {
            const ConnectionError described = describeStreamError(error);
            tell(write.done, std::optional<ConnectionError>(described));
            // The sends behind the broken one never started; they get the same error here, before
            // close() could answer them with its general text.
            failWrites(described);
            breakStream(error);
            return;
        }
        tell(write.done, std::optional<ConnectionError>());
        // Handlers reach the queue only through posted work, so it cannot have changed between the
        // pop and this call.
        writeNext();
    }

    void failWrites(const ConnectionError& error)
    {
        // Swapped out first, so the queue is already empty when the handlers run.
        auto failed = std::exchange(writes, {});
        for (auto& write : failed) {
            tell(write.done, std::optional<ConnectionError>(error));
        }
    }

    // An established stream broke: the connection has failed, unless we closed it ourselves.
    void breakStream(const std::error_code& error)
    {
        // Our own close() makes pending operations end as aborted, and a failed read and a failed
        // write may both arrive; only the first real error ends the connection.
        if (error == asio::error::operation_aborted || finished()) {
            return;
        }
        close(ConnectionState::failed, describeStreamError(error));
    }

    void fail(const std::error_code& error)
    {
        if (meansWaiting(error)) {
            // close() is not needed here: before ready, receives and sends are refused at once, so
            // there is nothing outstanding to answer.
            closeStream();
            report(ConnectionState::waiting, describeStreamError(error));
            return;
        }
        close(ConnectionState::failed, describeStreamError(error));
    }

    void closeStream()
    {
        std::error_code ignored;
        // Stops a lookup still under way; its completion then finds the stream finished and
        // returns.
        resolver.cancel();
        if (tlsStream) {
            // Closes the TCP socket directly, without the TLS closing exchange, so nothing here
            // waits for the peer.
            tlsStream->next_layer().close(ignored);
        }
        if (tcp) {
            tcp->close(ignored);
        }
        if (local) {
            local->close(ignored);
        }
    }

    void close(ConnectionState state, const std::optional<ConnectionError>& error)
    {
        // The first final state stands: if the link fails and the owner then cancels, the state
        // stays failed and no second event is sent.
        if (finished()) {
            return;
        }
        closeStream();
        // The order the owner sees is the final state, then the pending receive, then the queued
        // sends from oldest to newest.
        report(state, error);
        auto done = std::exchange(pendingReceive, nullptr);
        tell(done, std::vector<std::byte>{}, std::optional<ConnectionError>(plainError("the connection was closed")));
        failWrites(plainError("the connection was closed"));
    }

    asio::io_context& io;
    // Used only when dialling, like dialTls; an accepted stream leaves both at their defaults.
    ConnectionEndpoint endpoint;
    std::optional<TlsPskParameters> dialTls;
    Tcp::resolver resolver;
    std::shared_ptr<TlsPskContext> tlsContext; // outlives the stream that uses it
    std::optional<Tcp::socket> tcp;
    std::optional<Local::socket> local;
    std::optional<TlsStream> tlsStream;
    Connection::StateHandler stateHandler;
    std::atomic<ConnectionState> current{ConnectionState::setup};
    std::atomic<bool> abandoned{false};
    Connection::ReceiveHandler pendingReceive;
    std::vector<std::byte> receiveBuffer;
    // The front entry is the one being written; the rest wait in the order they were sent.
    std::deque<Write> writes;
};

// The owner's handle.
class StreamConnection final : public Connection {
public:
    explicit StreamConnection(std::shared_ptr<StreamCore> core) : core(std::move(core)) {}
    // Closing happens later, on `io`; the posted work holds its own reference to the core.
    ~StreamConnection() override { core->abandon(); }

    void setStateHandler(StateHandler handler) override { core->setStateHandler(std::move(handler)); }
    void start() override { core->start(); }
    void cancel() override { core->cancel(); }
    ConnectionState state() const override { return core->state(); }
    void receive(std::size_t length, ReceiveHandler done) override { core->receive(length, std::move(done)); }
    void send(std::vector<std::byte> bytes, SendHandler done) override { core->send(std::move(bytes), std::move(done)); }

private:
    std::shared_ptr<StreamCore> core;
};

} // namespace

std::shared_ptr<Connection> makeDialledConnection(asio::io_context& io, ConnectionEndpoint endpoint,
                                                  std::optional<TlsPskParameters> tls)
{
    // Only builds the objects; resolving and connecting begin with start().
    return std::make_shared<StreamConnection>(std::make_shared<StreamCore>(io, std::move(endpoint), std::move(tls)));
}

std::shared_ptr<Connection> makeAcceptedConnection(asio::io_context& io, asio::ip::tcp::socket socket,
                                                   std::shared_ptr<TlsPskContext> tls)
{
    // The connection takes over the socket and shares the TLS context; a null context means plain
    // TCP.
    return std::make_shared<StreamConnection>(std::make_shared<StreamCore>(io, std::move(socket), std::move(tls)));
}

ConnectionError describeStreamError(const std::error_code& error)
{
    // The code is kept in every case. The domain changes only for TLS and system errors, so a
    // peer's close keeps the default one.
    ConnectionError result;
    result.code = error.value();
    result.description = error.message();
    if (error.category() == asio::error::get_ssl_category()) {
        result.domain = ConnectionError::Domain::tls;
        result.description = "TLS: " + tlsErrorText(static_cast<unsigned long>(error.value()));
    } else if (error == asio::error::eof) {
        result.description = "the peer closed the connection";
    } else if (error == asio::ssl::error::stream_truncated) {
        // The peer went away without closing TLS: a broken link, not a rejected key.
        result.description = "the peer closed the TLS stream";
    } else if (error.category() == asio::error::get_system_category() || error.category() == std::system_category() ||
               error.category() == std::generic_category()) {
        result.domain = ConnectionError::Domain::posix;
    } else {
        // Mostly resolver errors land here; the category name is added because the number alone
        // would be ambiguous.
        result.description += std::string(" (") + error.category().name() + ")";
    }
    return result;
}

} // namespace tarn
