#include "platform/linux/net/asio_connection.h"

#include <cstdlib>

#include "platform/linux/net/stream_connection.h"
#include "runtime/asio_loop.h"

namespace tarn {

std::shared_ptr<Connection> AsioConnectionFactory::makeConnection(Queue& queue, ConnectionEndpoint endpoint,
                                                                  std::optional<TlsPskParameters> tls)
{
    asio::io_context* io = asioContext(queue);
    // Sockets must live on a real queue's io_context; anything else is a wiring mistake.
    if (io == nullptr) {
        std::abort();
    }
    return makeDialledConnection(*io, std::move(endpoint), std::move(tls));
}

} // namespace tarn
