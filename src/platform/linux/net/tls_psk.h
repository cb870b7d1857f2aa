#pragma once

#include <memory>
#include <string>

#include <asio/ssl/context.hpp>
#include <tl/expected.hpp>

#include "platform/connection.h"

namespace tarn {

// A client TLS context that speaks only TLS 1.2 with PSK-AES128-GCM-SHA256 and offers exactly one
// pre-shared key under its identity. No certificates are sent or checked: the key is the proof.
struct TlsPskClientContext {
    asio::ssl::context context{asio::ssl::context::tlsv12_client};
    TlsPskParameters parameters;
};

tl::expected<std::unique_ptr<TlsPskClientContext>, ConnectionError> makeTlsPskContext(const TlsPskParameters& parameters);

// OpenSSL's text for an error code ("tlsv1 alert unknown psk identity"); never the key.
std::string tlsErrorText(unsigned long code);

} // namespace tarn
