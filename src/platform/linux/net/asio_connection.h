#pragma once

#include <memory>

#include "platform/connection.h"

namespace tarn {

// Connections on Asio and OpenSSL 3: TCP with no-delay, TLS 1.2 with a pre-shared key over TCP,
// and Unix-domain stream sockets. The queue handed to makeConnection must be a real serial queue
// (runtime/asio_loop.h): the socket lives on its io_context, so every event arrives as its work.
//
// States: preparing while resolving, connecting and shaking hands; ready; waiting when the network
// or host is unreachable or the name does not resolve; failed for every other error, including a
// refused connection (a POSIX error, ECONNREFUSED) and a rejected handshake (a TLS error); failed
// also when an established stream breaks or the peer closes it; cancelled after cancel().
class AsioConnectionFactory final : public ConnectionFactory {
public:
    std::shared_ptr<Connection> makeConnection(Queue& queue, ConnectionEndpoint endpoint,
                                               std::optional<TlsPskParameters> tls) override;
};

} // namespace tarn
