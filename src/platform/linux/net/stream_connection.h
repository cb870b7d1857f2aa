#pragma once

#include <memory>
#include <optional>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "platform/connection.h"
#include "platform/linux/net/tls_psk.h"

namespace tarn {

// Connections on Asio and OpenSSL, whose events run on `io`. Both kinds behave alike once the
// stream is up: exact-length receives, sends in call order, failed when the stream breaks or the
// peer closes it, cancelled after cancel(). Destroying the returned handle detaches its handlers
// at once (none runs afterwards, even one whose completion was already queued) and closes it.

// Dials `endpoint` on start(): preparing while resolving, connecting and, with `tls`, shaking
// hands as a client; then ready. Waiting when the network or host is unreachable or the name does
// not resolve; failed for every other error, including a refusal (a POSIX error) and a rejected
// handshake (a TLS error).
std::shared_ptr<Connection> makeDialledConnection(asio::io_context& io, ConnectionEndpoint endpoint,
                                                  std::optional<TlsPskParameters> tls);

// The server side of an accepted TCP stream. start() turns on no-delay and, with `tls` (a server
// context), runs the server handshake: preparing, then ready, or failed with a TLS error when the
// client's identity or key is not the one we know.
std::shared_ptr<Connection> makeAcceptedConnection(asio::io_context& io, asio::ip::tcp::socket socket,
                                                   std::shared_ptr<TlsPskContext> tls);

// How a connection reports an Asio or OpenSSL error: TLS errors in the TLS domain, system errors
// as POSIX errors, the peer's close as neither.
ConnectionError describeStreamError(const std::error_code& error);

} // namespace tarn
