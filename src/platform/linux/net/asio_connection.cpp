#include "platform/linux/net/asio_connection.h"

#include <atomic>
#include <deque>
#include <utility>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "platform/linux/net/tls_psk.h"
#include "runtime/asio_queue.h"

namespace tarn {

namespace {

using Tcp = asio::ip::tcp;
using Local = asio::local::stream_protocol;
using TlsStream = asio::ssl::stream<Tcp::socket>;

ConnectionError describe(const std::error_code& error)
{
    ConnectionError result;
    result.code = error.value();
    result.description = error.message();
    if (error.category() == asio::error::get_ssl_category()) {
        result.domain = ConnectionError::Domain::tls;
        result.description = "TLS: " + tlsErrorText(static_cast<unsigned long>(error.value()));
    } else if (error == asio::error::eof) {
        result.domain = ConnectionError::Domain::other;
        result.description = "the peer closed the connection";
    } else if (error == asio::ssl::error::stream_truncated) {
        // The peer went away without closing TLS: a broken link, not a rejected key.
        result.domain = ConnectionError::Domain::other;
        result.description = "the peer closed the TLS stream";
    } else if (error.category() == asio::error::get_system_category() || error.category() == std::system_category() ||
               error.category() == std::generic_category()) {
        result.domain = ConnectionError::Domain::posix;
    } else {
        result.description += std::string(" (") + error.category().name() + ")";
    }
    return result;
}

// Errors that say the peer cannot be reached right now, rather than that it refused or failed.
bool meansWaiting(const std::error_code& error)
{
    return error == asio::error::network_unreachable || error == asio::error::host_unreachable ||
           error == asio::error::network_down || error == asio::error::host_not_found ||
           error == asio::error::host_not_found_try_again || error == asio::error::no_data;
}

class Core : public std::enable_shared_from_this<Core> {
public:
    Core(asio::io_context& io, ConnectionEndpoint endpoint, std::optional<TlsPskParameters> tls)
        : io(io), endpoint(std::move(endpoint)), tls(std::move(tls)), resolver(io)
    {
    }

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

    // Called when the owner's handle goes away: nothing of ours may run the owner's handlers now.
    void abandon()
    {
        asio::post(io, [self = shared_from_this()] {
            self->stateHandler = nullptr;
            self->pendingReceive = nullptr;
            for (auto& write : self->writes) {
                write.done = nullptr;
            }
            self->close(ConnectionState::cancelled, std::nullopt);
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

    bool finished() const { return current == ConnectionState::failed || current == ConnectionState::cancelled; }

    void report(ConnectionState state, const std::optional<ConnectionError>& error)
    {
        current = state;
        if (stateHandler) {
            stateHandler(state, error);
        }
    }

    void begin()
    {
        if (current != ConnectionState::setup) {
            return;
        }
        report(ConnectionState::preparing, std::nullopt);
        if (const auto* unixPath = std::get_if<UnixPath>(&endpoint)) {
            local.emplace(io);
            local->async_connect(Local::endpoint(unixPath->path),
                                 [self = shared_from_this()](const std::error_code& error) { self->connected(error); });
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
        if (finished()) {
            return;
        }
        if (error) {
            fail(error);
            return;
        }
        if (tls) {
            auto context = makeTlsPskContext(*tls);
            if (!context) {
                close(ConnectionState::failed, context.error());
                return;
            }
            tlsContext = std::move(*context);
            tlsStream.emplace(io, tlsContext->context);
        } else {
            tcp.emplace(io);
        }
        Tcp::socket& socket = tlsStream ? tlsStream->next_layer() : *tcp;
        asio::async_connect(socket, results, [self = shared_from_this()](const std::error_code& connectError, const Tcp::endpoint&) {
            self->connected(connectError);
        });
    }

    void connected(const std::error_code& error)
    {
        if (finished()) {
            return;
        }
        if (error) {
            fail(error);
            return;
        }
        if (!tlsStream) {
            if (tcp) {
                std::error_code ignored;
                tcp->set_option(Tcp::no_delay(true), ignored);
            }
            report(ConnectionState::ready, std::nullopt);
            return;
        }
        std::error_code ignored;
        tlsStream->next_layer().set_option(Tcp::no_delay(true), ignored);
        tlsStream->async_handshake(asio::ssl::stream_base::client, [self = shared_from_this()](const std::error_code& handshakeError) {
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
            ConnectionError error{ConnectionError::Domain::other, 0, "the connection is not ready"};
            asio::post(io, [done = std::move(done), error] { done({}, error); });
            return;
        }
        pendingReceive = std::move(done);
        receiveBuffer.assign(length, std::byte{0});
        withStream([&](auto& stream) {
            asio::async_read(stream, asio::buffer(receiveBuffer), asio::transfer_exactly(length),
                             [self = shared_from_this()](const std::error_code& error, std::size_t count) {
                                 self->received(error, count);
                             });
        });
    }

    void received(const std::error_code& error, std::size_t count)
    {
        auto done = std::exchange(pendingReceive, nullptr);
        std::vector<std::byte> bytes = std::exchange(receiveBuffer, {});
        bytes.resize(count);
        if (error) {
            const ConnectionError described = describe(error);
            if (done) {
                done(std::move(bytes), described);
            }
            breakStream(error);
            return;
        }
        if (done) {
            done(std::move(bytes), std::nullopt);
        }
    }

    void writeNext()
    {
        if (writes.empty()) {
            return;
        }
        if (current != ConnectionState::ready) {
            failWrites(ConnectionError{ConnectionError::Domain::other, 0, "the connection is not ready"});
            return;
        }
        withStream([&](auto& stream) {
            asio::async_write(stream, asio::buffer(writes.front().bytes),
                              [self = shared_from_this()](const std::error_code& error, std::size_t) { self->written(error); });
        });
    }

    void written(const std::error_code& error)
    {
        if (writes.empty()) {
            return;
        }
        Write write = std::move(writes.front());
        writes.pop_front();
        if (error) {
            const ConnectionError described = describe(error);
            if (write.done) {
                write.done(described);
            }
            failWrites(described);
            breakStream(error);
            return;
        }
        if (write.done) {
            write.done(std::nullopt);
        }
        writeNext();
    }

    void failWrites(const ConnectionError& error)
    {
        auto failed = std::exchange(writes, {});
        for (auto& write : failed) {
            if (write.done) {
                write.done(error);
            }
        }
    }

    // An established stream broke: the connection has failed, unless we closed it ourselves.
    void breakStream(const std::error_code& error)
    {
        if (error == asio::error::operation_aborted || finished()) {
            return;
        }
        close(ConnectionState::failed, describe(error));
    }

    void fail(const std::error_code& error)
    {
        if (meansWaiting(error)) {
            closeSockets();
            report(ConnectionState::waiting, describe(error));
            return;
        }
        close(ConnectionState::failed, describe(error));
    }

    void closeSockets()
    {
        std::error_code ignored;
        resolver.cancel();
        if (tlsStream) {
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
        if (finished()) {
            return;
        }
        closeSockets();
        report(state, error);
        if (pendingReceive) {
            auto done = std::exchange(pendingReceive, nullptr);
            done({}, ConnectionError{ConnectionError::Domain::other, 0, "the connection was closed"});
        }
        failWrites(ConnectionError{ConnectionError::Domain::other, 0, "the connection was closed"});
    }

    asio::io_context& io;
    ConnectionEndpoint endpoint;
    std::optional<TlsPskParameters> tls;
    Tcp::resolver resolver;
    std::optional<Tcp::socket> tcp;
    std::optional<Local::socket> local;
    std::unique_ptr<TlsPskClientContext> tlsContext;
    std::optional<TlsStream> tlsStream;
    Connection::StateHandler stateHandler;
    std::atomic<ConnectionState> current{ConnectionState::setup};
    Connection::ReceiveHandler pendingReceive;
    std::vector<std::byte> receiveBuffer;
    std::deque<Write> writes;
};

// The owner's handle. Its destruction detaches the owner's handlers and closes the socket; the
// core lives on until the completions already queued on the io_context have run.
class AsioConnection final : public Connection {
public:
    explicit AsioConnection(std::shared_ptr<Core> core) : core(std::move(core)) {}
    ~AsioConnection() override { core->abandon(); }

    void setStateHandler(StateHandler handler) override { core->setStateHandler(std::move(handler)); }
    void start() override { core->start(); }
    void cancel() override { core->cancel(); }
    ConnectionState state() const override { return core->state(); }
    void receive(std::size_t length, ReceiveHandler done) override { core->receive(length, std::move(done)); }
    void send(std::vector<std::byte> bytes, SendHandler done) override { core->send(std::move(bytes), std::move(done)); }

private:
    std::shared_ptr<Core> core;
};

} // namespace

std::shared_ptr<Connection> AsioConnectionFactory::makeConnection(Queue& queue, ConnectionEndpoint endpoint,
                                                                  std::optional<TlsPskParameters> tls)
{
    asio::io_context* io = asioContext(queue);
    // Sockets must live on a real queue's io_context; anything else is a wiring mistake.
    if (io == nullptr) {
        std::abort();
    }
    return std::make_shared<AsioConnection>(std::make_shared<Core>(*io, std::move(endpoint), std::move(tls)));
}

} // namespace tarn
