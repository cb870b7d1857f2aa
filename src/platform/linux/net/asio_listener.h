#pragma once

#include <memory>

#include "platform/listener.h"

namespace tarn {

// Listeners on Asio and OpenSSL 3: TCP, optionally TLS 1.2 with one pre-shared key
// (PSK-AES128-GCM-SHA256, no certificates). The queue handed to listen must be a real serial
// queue (runtime/asio_loop.h): the sockets live on its io_context. Accepted connections have
// no-delay set and report their states like client connections (asio_connection.h); a TLS
// handshake that fails makes the connection failed with a TLS error.
class AsioListenerFactory final : public ListenerFactory {
public:
    tl::expected<std::unique_ptr<Listener>, ConnectionError> listen(Queue& queue, HostPort address,
                                                                    std::optional<TlsPskParameters> tls) override;
};

} // namespace tarn
