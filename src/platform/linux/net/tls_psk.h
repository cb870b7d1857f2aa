#pragma once

#include <memory>
#include <string>

#include <asio/ssl/context.hpp>
#include <tl/expected.hpp>

#include "platform/connection.h"

namespace tarn {

enum class TlsRole { client, server };

// A TLS context that speaks only TLS 1.2 with PSK-AES128-GCM-SHA256 and knows exactly one
// pre-shared key under one identity. No certificates are sent or checked: the key is the proof.
// A client offers its identity and key. A server answers a client offering another identity with
// the unknown_psk_identity alert, and a client with the right identity and another key fails the
// handshake when the Finished messages do not match. OpenSSL reaches the context through its
// SSL_CTX, so it never moves; a listener shares one among all its connections.
struct TlsPskContext {
    explicit TlsPskContext(TlsRole role);
    TlsPskContext(const TlsPskContext&) = delete;
    TlsPskContext& operator=(const TlsPskContext&) = delete;
    ~TlsPskContext();

    TlsRole role;
    asio::ssl::context context;
    TlsPskParameters parameters;
};

tl::expected<std::shared_ptr<TlsPskContext>, ConnectionError> makeTlsPskContext(const TlsPskParameters& parameters,
                                                                                TlsRole role);

// OpenSSL's text for an error code ("tlsv1 alert unknown psk identity"); never the key.
std::string tlsErrorText(unsigned long code);

} // namespace tarn
