#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <tl/expected.hpp>

#include "platform/connection.h"

namespace tarn {

class Queue;

// A connection a listener took from its backlog, with the address it came from.
struct AcceptedConnection {
    // Not started yet: set its state handler, then start(). It reports preparing, then ready once
    // the stream can carry messages (for TLS, after the handshake: a client offering another
    // identity or another key makes it fail with a TLS error instead).
    std::shared_ptr<Connection> connection;
    HostPort peer;
};

// Listens for stream connections on one local TCP address. Its handlers and those of the
// connections it yields run on the queue given to the factory, one at a time.
// Destroying the listener stops listening; a pending accept handler then never runs.
// Connections already handed out live on by themselves.
class Listener {
public:
    using AcceptHandler = std::function<void(tl::expected<AcceptedConnection, ConnectionError>)>;

    virtual ~Listener() = default;

    // The address the socket is bound to: the real port when port 0 was asked for.
    virtual HostPort localAddress() const = 0;

    // Takes the next connection, waiting for one if the backlog is empty. One accept at a time:
    // connections that arrive meanwhile wait in the backlog. `done` runs exactly once, on the
    // queue, never synchronously; an error (for example too many open files) leaves the
    // listener listening, so the caller may accept again.
    virtual void accept(AcceptHandler done) = 0;
};

class ListenerFactory {
public:
    virtual ~ListenerFactory() = default;

    // Binds and listens before it returns, or fails (address in use, address not local, no such
    // host). With `tls`, every accepted connection is a TLS 1.2 server with that pre-shared key
    // that accepts only that identity. Called on any thread.
    virtual tl::expected<std::unique_ptr<Listener>, ConnectionError> listen(Queue& queue, HostPort address,
                                                                            std::optional<TlsPskParameters> tls) = 0;
};

} // namespace tarn
