#pragma once

#include <memory>
#include <utility>

#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>

namespace tarn {

// One accepted stream of the browser server: TLS, or plain TCP for the tests on loopback. Lives
// on the server's io_context; every call is made there.
class ServerStream {
public:
    using Tcp = asio::ip::tcp;
    using TlsStream = asio::ssl::stream<Tcp::socket>;

    explicit ServerStream(std::unique_ptr<TlsStream> tls) : tls(std::move(tls)) {}
    explicit ServerStream(Tcp::socket socket) : plain(std::make_unique<Tcp::socket>(std::move(socket))) {}

    Tcp::socket& socket() { return tls ? tls->next_layer() : *plain; }
    bool isTls() const { return tls != nullptr; }
    TlsStream& tlsStream() { return *tls; }

    template <typename Buffers, typename Handler>
    void readSome(const Buffers& buffers, Handler&& handler)
    {
        if (tls) {
            tls->async_read_some(buffers, std::forward<Handler>(handler));
        } else {
            plain->async_read_some(buffers, std::forward<Handler>(handler));
        }
    }

    template <typename Buffers, typename Handler>
    void write(const Buffers& buffers, Handler&& handler)
    {
        if (tls) {
            asio::async_write(*tls, buffers, std::forward<Handler>(handler));
        } else {
            asio::async_write(*plain, buffers, std::forward<Handler>(handler));
        }
    }

    // Closes the socket at once, without a TLS close_notify: every pending operation ends.
    void close()
    {
        std::error_code ignored;
        socket().shutdown(Tcp::socket::shutdown_both, ignored);
        socket().close(ignored);
    }

private:
    std::unique_ptr<TlsStream> tls;
    std::unique_ptr<Tcp::socket> plain;
};

} // namespace tarn
