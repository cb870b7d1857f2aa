#pragma once

#include <memory>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "platform/connection.h"

namespace tarn {

struct TlsPskServerContext;

// The server side of one accepted TCP stream, as a Connection whose events run on `io`.
// start() turns on no-delay and, with `tls`, runs the server handshake: preparing, then ready,
// or failed with a TLS error when the client's identity or key is not the one we know.
// The stream then behaves like a client connection: exact-length receives, ordered sends,
// failed when it breaks or the peer closes it, cancelled after cancel().
std::shared_ptr<Connection> makeAcceptedConnection(asio::io_context& io, asio::ip::tcp::socket socket,
                                                   std::shared_ptr<TlsPskServerContext> tls);

// How a connection reports an Asio or OpenSSL error: TLS errors in the TLS domain, system
// errors as POSIX errors, the peer's close as neither.
ConnectionError describeStreamError(const std::error_code& error);

} // namespace tarn
