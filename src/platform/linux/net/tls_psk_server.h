#pragma once

#include <memory>

#include <asio/ssl/context.hpp>
#include <tl/expected.hpp>

#include "platform/connection.h"

namespace tarn {

// A server TLS context that speaks only TLS 1.2 with PSK-AES128-GCM-SHA256 and knows exactly one
// pre-shared key, under one identity. A client that offers another identity gets the
// unknown_psk_identity alert; a client with the right identity and another key fails the
// handshake when the Finished messages do not match. No certificates: the key is the proof.
// Shared by every connection of a listener; OpenSSL reaches it through the SSL_CTX, so it never
// moves.
struct TlsPskServerContext {
    TlsPskServerContext() = default;
    TlsPskServerContext(const TlsPskServerContext&) = delete;
    TlsPskServerContext& operator=(const TlsPskServerContext&) = delete;
    ~TlsPskServerContext();

    asio::ssl::context context{asio::ssl::context::tlsv12_server};
    TlsPskParameters parameters;
};

tl::expected<std::shared_ptr<TlsPskServerContext>, ConnectionError> makeTlsPskServerContext(
    const TlsPskParameters& parameters);

} // namespace tarn
