/*
 * Binds a listening TCP socket and hands out accepted peers one at a time. listen() does its setup
 * synchronously on the calling thread and returns any failure as a value; afterwards the acceptor
 * is used only by work posted to the queue's io_context. Each accept() yields at most one
 * connection, so the owner calls it again for the next peer. Destroying the listener silences a
 * waiting accept, while connections already handed out live on, sharing the TLS context.
 */
#include "platform/linux/net/asio_listener.h"

#include <atomic>
#include <cstdlib>
#include <utility>

#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>

#include "platform/linux/net/stream_connection.h"
#include "platform/linux/net/tls_psk.h"
#include "runtime/asio_loop.h"

namespace tarn {

namespace {

using Tcp = asio::ip::tcp;

// An IPv6 address comes out without brackets, such as "::1", since the port is kept apart.
HostPort hostPortOf(const Tcp::endpoint& endpoint)
{
    return HostPort{endpoint.address().to_string(), endpoint.port()};
}

// The address to bind: a literal address as it stands, a name through the resolver.
tl::expected<Tcp::endpoint, ConnectionError> resolveLocal(asio::io_context& io, const HostPort& address)
{
    std::error_code error;
    const asio::ip::address literal = asio::ip::make_address(address.host, error);
    if (!error) {
        return Tcp::endpoint(literal, address.port);
    }
    Tcp::resolver resolver(io);
    // This lookup blocks the calling thread. The passive flag asks for addresses fit for binding.
    const auto results = resolver.resolve(address.host, std::to_string(address.port), Tcp::resolver::passive, error);
    if (error) {
        return tl::make_unexpected(describeStreamError(error));
    }
    if (results.empty()) {
        return tl::make_unexpected(ConnectionError{ConnectionError::Domain::other, 0, "no address for " + address.host});
    }
    return results.begin()->endpoint();
}

class ListenerCore : public std::enable_shared_from_this<ListenerCore> {
public:
    ListenerCore(asio::io_context& io, std::shared_ptr<TlsPskContext> tls) : io(io), acceptor(io), tls(std::move(tls)) {}

    // On the calling thread, before any asynchronous work exists.
    tl::expected<HostPort, ConnectionError> open(const Tcp::endpoint& endpoint)
    {
        // Each step runs only if the one before it succeeded, so the error left at the end is that
        // of the first failure. Address reuse must be set before bind, where it takes effect; it
        // lets a restarted program bind while old connections linger in TIME_WAIT.
        std::error_code error;
        acceptor.open(endpoint.protocol(), error);
        if (!error) {
            acceptor.set_option(Tcp::acceptor::reuse_address(true), error);
        }
        if (!error) {
            acceptor.bind(endpoint, error);
        }
        if (!error) {
            acceptor.listen(Tcp::acceptor::max_listen_connections, error);
        }
        if (error) {
            return tl::make_unexpected(describeStreamError(error));
        }
        // Read back from the socket because a request for port 0 makes the kernel pick one; the
        // caller gets the real port, not 0.
        const Tcp::endpoint bound = acceptor.local_endpoint(error);
        if (error) {
            return tl::make_unexpected(describeStreamError(error));
        }
        return hostPortOf(bound);
    }

    void accept(Listener::AcceptHandler done)
    {
        asio::post(io, [self = shared_from_this(), done = std::move(done)]() mutable { self->startAccept(std::move(done)); });
    }

    void abandon()
    {
        // Set at once, so an accept completion already queued is dropped by accepted(); the
        // acceptor itself is closed on `io`, where it is used.
        abandoned = true;
        asio::post(io, [self = shared_from_this()] {
            self->pending = nullptr;
            std::error_code ignored;
            self->acceptor.close(ignored);
        });
    }

private:
    void startAccept(Listener::AcceptHandler done)
    {
        // After abandon() the handler is dropped without being called.
        if (abandoned) {
            return;
        }
        if (pending) {
            // A second accept while one waits is a caller's mistake; it fails, the first stays.
            done(tl::make_unexpected(ConnectionError{ConnectionError::Domain::other, 0, "an accept is already pending"}));
            return;
        }
        pending = std::move(done);
        acceptor.async_accept([self = shared_from_this()](const std::error_code& error, Tcp::socket socket) {
            self->accepted(error, std::move(socket));
        });
    }

    void accepted(const std::error_code& error, Tcp::socket socket)
    {
        // Emptied before the handler is called; left in place, it would make the owner's next
        // accept() fail as already pending.
        auto done = std::exchange(pending, nullptr);
        // Returning here destroys the socket, which closes a peer nobody will take.
        if (!done || abandoned) {
            return;
        }
        if (error) {
            // The acceptor stays open after a failed accept, so the owner may simply ask again.
            done(tl::make_unexpected(describeStreamError(error)));
            return;
        }
        // A peer that already reset has no address left; its connection fails on first use.
        std::error_code ignored;
        const HostPort peer = hostPortOf(socket.remote_endpoint(ignored));
        done(AcceptedConnection{makeAcceptedConnection(io, std::move(socket), tls), peer});
    }

    asio::io_context& io;
    Tcp::acceptor acceptor;
    // One context serves the whole listener; each accepted connection takes a share, so it
    // survives the listener.
    std::shared_ptr<TlsPskContext> tls;
    std::atomic<bool> abandoned{false};
    Listener::AcceptHandler pending;
};

class AsioListener final : public Listener {
public:
    AsioListener(std::shared_ptr<ListenerCore> core, HostPort bound) : core(std::move(core)), bound(std::move(bound)) {}
    ~AsioListener() override { core->abandon(); }

    // The address open() read back after binding, so it can be read without touching the acceptor.
    HostPort localAddress() const override { return bound; }
    void accept(AcceptHandler done) override { core->accept(std::move(done)); }

private:
    std::shared_ptr<ListenerCore> core;
    HostPort bound;
};

} // namespace

tl::expected<std::unique_ptr<Listener>, ConnectionError> AsioListenerFactory::listen(Queue& queue, HostPort address,
                                                                                     std::optional<TlsPskParameters> tls)
{
    asio::io_context* io = asioContext(queue);
    // Sockets must live on a real queue's io_context; anything else is a wiring mistake.
    if (io == nullptr) {
        std::abort();
    }
    std::shared_ptr<TlsPskContext> tlsContext;
    if (tls) {
        // Made before anything is bound, so bad TLS parameters fail without taking the port.
        auto made = makeTlsPskContext(*tls, TlsRole::server);
        if (!made) {
            return tl::make_unexpected(made.error());
        }
        tlsContext = std::move(*made);
    }
    const auto endpoint = resolveLocal(*io, address);
    if (!endpoint) {
        return tl::make_unexpected(endpoint.error());
    }
    auto core = std::make_shared<ListenerCore>(*io, std::move(tlsContext));
    auto bound = core->open(*endpoint);
    if (!bound) {
        // No work has been posted yet, so the core dies here and its acceptor closes with it.
        return tl::make_unexpected(bound.error());
    }
    return std::make_unique<AsioListener>(std::move(core), std::move(*bound));
}

} // namespace tarn
