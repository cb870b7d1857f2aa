/*
 * Runs the server end of one accepted stream, plain or TLS, as a chain of work on one io_context.
 * The owner's handle posts start, cancel, receive and send to a shared core, and the completion
 * handlers hold references to that core, so it outlives the handle while work is in flight. State
 * moves from setup through preparing to ready, and ends in failed or cancelled. The core has no
 * lock: it relies on the context running one piece of work at a time.
 */
#include "platform/linux/net/accepted_connection.h"

#include <atomic>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>

#include "platform/linux/net/tls_psk.h"
#include "platform/linux/net/tls_psk_server.h"

namespace tarn {

namespace {

using Tcp = asio::ip::tcp;
using TlsStream = asio::ssl::stream<Tcp::socket>;

ConnectionError notReady(const char* what) { return ConnectionError{ConnectionError::Domain::other, 0, what}; }

class ServerCore : public std::enable_shared_from_this<ServerCore> {
public:
    ServerCore(asio::io_context& io, Tcp::socket socket, std::shared_ptr<TlsPskServerContext> tlsContext)
        : io(io), tlsContext(std::move(tlsContext))
    {
        // The member is tested, not the parameter of the same name: that one was moved from in the
        // initializer list and is null by now. From here on exactly one of tls and tcp holds the
        // socket.
        if (this->tlsContext) {
            tls.emplace(std::move(socket), this->tlsContext->context);
        } else {
            tcp.emplace(std::move(socket));
        }
    }

    // Stored directly on the calling thread, unlike the posted calls below, so it belongs before
    // start().
    void setStateHandler(Connection::StateHandler handler) { stateHandler = std::move(handler); }
    ConnectionState state() const { return current; }

    void start()
    {
        asio::post(io, [self = shared_from_this()] { self->begin(); });
    }

    void cancel()
    {
        asio::post(io, [self = shared_from_this()] { self->close(ConnectionState::cancelled, std::nullopt); });
    }

    // The owner's handle is going away. The flag stops every owner handler at once, even one whose
    // completion is already queued; the posted work then drops them and closes the socket.
    void abandon()
    {
        abandoned = true;
        asio::post(io, [self = shared_from_this()] {
            // Clearing the handlers here releases whatever they captured even if the stream has
            // already finished, in which case close() returns without touching them.
            self->stateHandler = nullptr;
            self->pendingReceive = nullptr;
            for (auto& write : self->writes) {
                write.done = nullptr;
            }
            self->close(ConnectionState::cancelled, std::nullopt);
        });
    }

    void receive(std::size_t length, Connection::ReceiveHandler done)
    {
        asio::post(io, [self = shared_from_this(), length, done = std::move(done)]() mutable {
            self->startReceive(length, std::move(done));
        });
    }

    void send(std::vector<std::byte> bytes, Connection::SendHandler done)
    {
        asio::post(io, [self = shared_from_this(), bytes = std::move(bytes), done = std::move(done)]() mutable {
            self->writes.push_back(Write{std::move(bytes), std::move(done)});
            // Only a send that finds the queue empty starts a write. With A, B and C sent in a
            // row, A makes the size 1 and starts; B and C just queue, and written() starts each
            // once its predecessor is done. Two overlapping async_write calls could interleave
            // their bytes.
            if (self->writes.size() == 1) {
                self->writeNext();
            }
        });
    }

private:
    struct Write {
        std::vector<std::byte> bytes;
        Connection::SendHandler done;
    };

    // The two final states: begin() needs setup and close() returns early, so nothing leads out of
    // them.
    bool finished() const { return current == ConnectionState::failed || current == ConnectionState::cancelled; }

    Tcp::socket& socket() { return tls ? tls->next_layer() : *tcp; }

    template <typename Body>
    void withStream(Body&& body)
    {
        if (tls) {
            body(*tls);
        } else {
            body(*tcp);
        }
    }

    void report(ConnectionState state, const std::optional<ConnectionError>& error)
    {
        // Stored before the handler runs, so state() called from inside it already gives the new
        // value.
        current = state;
        if (stateHandler && !abandoned) {
            stateHandler(state, error);
        }
    }

    void begin()
    {
        // A second start(), or a start() that runs after cancel(), does nothing.
        if (current != ConnectionState::setup) {
            return;
        }
        report(ConnectionState::preparing, std::nullopt);
        std::error_code ignored;
        socket().set_option(Tcp::no_delay(true), ignored);
        if (!tls) {
            report(ConnectionState::ready, std::nullopt);
            return;
        }
        tls->async_handshake(asio::ssl::stream_base::server, [self = shared_from_this()](const std::error_code& error) {
            // A cancel() during the handshake has already closed the socket and reported; going on
            // would report ready or failed after cancelled.
            if (self->finished()) {
                return;
            }
            if (error) {
                self->close(ConnectionState::failed, describeStreamError(error));
                return;
            }
            self->report(ConnectionState::ready, std::nullopt);
        });
    }

    void startReceive(std::size_t length, Connection::ReceiveHandler done)
    {
        if (current != ConnectionState::ready) {
            // The refusal is delivered as separate work, and the flag is read when that work runs,
            // so an abandon() in between still silences it.
            asio::post(io, [self = shared_from_this(), done = std::move(done)] {
                if (!self->abandoned) {
                    done({}, notReady("the connection is not ready"));
                }
            });
            return;
        }
        // Handler and buffer are single slots: the caller waits for one receive to be answered
        // before asking for the next.
        pendingReceive = std::move(done);
        receiveBuffer.assign(length, std::byte{0});
        withStream([&](auto& stream) {
            // The read writes straight into receiveBuffer, which must not be resized or replaced
            // until received() runs; close() therefore leaves it alone.
            asio::async_read(stream, asio::buffer(receiveBuffer), asio::transfer_exactly(length),
                             [self = shared_from_this()](const std::error_code& error, std::size_t count) {
                                 self->received(error, count);
                             });
        });
    }

    void received(const std::error_code& error, std::size_t count)
    {
        // Null when close() has already answered this receive, so the owner hears one result for
        // it, not two.
        auto done = std::exchange(pendingReceive, nullptr);
        std::vector<std::byte> bytes = std::exchange(receiveBuffer, {});
        // On an error the buffer shrinks to what really arrived: if 8 bytes were asked for and the
        // peer closed after 3, the owner gets those 3 together with the error.
        bytes.resize(count);
        std::optional<ConnectionError> described;
        if (error) {
            described = describeStreamError(error);
        }
        if (done && !abandoned) {
            done(std::move(bytes), described);
        }
        // The owner gets its bytes first and the failed state second.
        if (error) {
            breakStream(error);
        }
    }

    void writeNext()
    {
        if (writes.empty()) {
            return;
        }
        // Sends made before ready are not held back for later; they fail here, along with
        // everything else queued.
        if (current != ConnectionState::ready) {
            failWrites(notReady("the connection is not ready"));
            return;
        }
        withStream([&](auto& stream) {
            // The operation reads the front entry's bytes in place, so that entry stays in the
            // deque until written() pops it; push_back on a deque does not move existing elements.
            asio::async_write(stream, asio::buffer(writes.front().bytes),
                              [self = shared_from_this()](const std::error_code& error, std::size_t) { self->written(error); });
        });
    }

    void written(const std::error_code& error)
    {
        // close() empties the queue, so the completion of a write it cut short finds nothing to
        // answer.
        if (writes.empty()) {
            return;
        }
        Write write = std::move(writes.front());
        writes.pop_front();
        if (error) {
            const ConnectionError described = describeStreamError(error);
            if (write.done && !abandoned) {
                write.done(described);
            }
            // Done before breakStream(), so the queued sends report the real stream error instead
            // of the general "closed" text that close() would give them.
            failWrites(described);
            breakStream(error);
            return;
        }
        if (write.done && !abandoned) {
            write.done(std::nullopt);
        }
        writeNext();
    }

    void failWrites(const ConnectionError& error)
    {
        // The queue is emptied before any handler is called, so each entry is answered from a
        // local list and only once.
        auto failed = std::exchange(writes, {});
        for (auto& write : failed) {
            if (write.done && !abandoned) {
                write.done(error);
            }
        }
    }

    // An established stream broke: the connection has failed, unless we closed it ourselves.
    void breakStream(const std::error_code& error)
    {
        // An aborted operation is the echo of our own closing of the socket, not a fault of the
        // link.
        if (error == asio::error::operation_aborted || finished()) {
            return;
        }
        close(ConnectionState::failed, describeStreamError(error));
    }

    void close(ConnectionState state, const std::optional<ConnectionError>& error)
    {
        // The first ending wins: a cancel() after a failure neither changes the state nor reports
        // again.
        if (finished()) {
            return;
        }
        std::error_code ignored;
        socket().close(ignored);
        // The state is reported before the pending receive and sends are answered, so their
        // handlers can already read the final state.
        report(state, error);
        if (auto done = std::exchange(pendingReceive, nullptr); done && !abandoned) {
            done({}, notReady("the connection was closed"));
        }
        failWrites(notReady("the connection was closed"));
    }

    asio::io_context& io;
    std::shared_ptr<TlsPskServerContext> tlsContext; // outlives the stream that uses it
    std::optional<Tcp::socket> tcp;
    std::optional<TlsStream> tls;
    Connection::StateHandler stateHandler;
    // Atomic because state() reads it from the caller's thread while work on `io` changes it.
    std::atomic<ConnectionState> current{ConnectionState::setup};
    std::atomic<bool> abandoned{false};
    Connection::ReceiveHandler pendingReceive;
    std::vector<std::byte> receiveBuffer;
    std::deque<Write> writes;
};

// The owner's handle; see Connection for the contract.
class AcceptedConnectionHandle final : public Connection {
public:
    explicit AcceptedConnectionHandle(std::shared_ptr<ServerCore> core) : core(std::move(core)) {}
    // The core lives on until its posted work has run, so the socket is closed on `io` and not
    // here.
    ~AcceptedConnectionHandle() override { core->abandon(); }

    void setStateHandler(StateHandler handler) override { core->setStateHandler(std::move(handler)); }
    void start() override { core->start(); }
    void cancel() override { core->cancel(); }
    ConnectionState state() const override { return core->state(); }
    void receive(std::size_t length, ReceiveHandler done) override { core->receive(length, std::move(done)); }
    void send(std::vector<std::byte> bytes, SendHandler done) override { core->send(std::move(bytes), std::move(done)); }

private:
    std::shared_ptr<ServerCore> core;
};

} // namespace

ConnectionError describeStreamError(const std::error_code& error)
{
    ConnectionError result;
    result.code = error.value();
    result.description = error.message();
    // OpenSSL's codes are looked up as text by their number. The other branches choose by category
    // or exact value, and the domain is set only for TLS and system errors.
    if (error.category() == asio::error::get_ssl_category()) {
        result.domain = ConnectionError::Domain::tls;
        result.description = "TLS: " + tlsErrorText(static_cast<unsigned long>(error.value()));
    } else if (error == asio::error::eof) {
        result.description = "the peer closed the connection";
    } else if (error == asio::ssl::error::stream_truncated) {
        // The peer went away without closing TLS: a broken link, not a rejected key.
        result.description = "the peer closed the TLS stream";
    } else if (error.category() == asio::error::get_system_category() || error.category() == std::system_category() ||
               error.category() == std::generic_category()) {
        result.domain = ConnectionError::Domain::posix;
    } else {
        // The category name tells apart equal numbers from different sources; a resolver error,
        // for instance, ends in " (asio.netdb)".
        result.description += std::string(" (") + error.category().name() + ")";
    }
    return result;
}

std::shared_ptr<Connection> makeAcceptedConnection(asio::io_context& io, asio::ip::tcp::socket socket,
                                                   std::shared_ptr<TlsPskServerContext> tls)
{
    // Nothing happens on the socket until the owner calls start().
    return std::make_shared<AcceptedConnectionHandle>(std::make_shared<ServerCore>(io, std::move(socket), std::move(tls)));
}

} // namespace tarn
