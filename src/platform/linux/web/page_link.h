#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "platform/connection.h"
#include "platform/linux/web/server_stream.h"
#include "platform/linux/web/websocket_frames.h"

namespace tarn {

class Queue;

// The largest message a page may send: the wire protocol's largest payload and its 4-byte length.
inline constexpr std::size_t largestPageMessage = 1'048'575 + 4;

// A page's WebSocket after the upgrade, carrying the wire protocol: every binary message the page
// sends is appended to one byte stream that receive() reads, and every send() goes out as one
// binary message. It reads from the moment it is made, so what the page sends before a session
// takes it (its hello) waits; a page that sends more than a few messages' worth before then is
// closed. Pings are answered, a close is answered and ends the link, text messages and protocol
// errors close it with the matching code.
//
// Threads: the link lives on the server's io_context. Its session handle (connectionFor) may be
// used from any thread, and reports on the queue it was made for.
class PageLink : public std::enable_shared_from_this<PageLink> {
public:
    // `early` holds the bytes that followed the upgrade request in the same read.
    static std::shared_ptr<PageLink> open(asio::io_context& io, std::shared_ptr<ServerStream> stream,
                                          std::vector<std::byte> early);

    PageLink(asio::io_context& io, std::shared_ptr<ServerStream> stream);
    PageLink(const PageLink&) = delete;
    PageLink& operator=(const PageLink&) = delete;

    // The connection a session uses, reporting on `queue`: ready now, failed once the page goes
    // away, cancelled after cancel() or when the handle is dropped (which closes the link).
    // Once per link.
    std::shared_ptr<Connection> connectionFor(std::shared_ptr<Queue> queue);

    // Sends a close frame with `code` and `reason` and ends the link; the session's handle then
    // reports failed. Any thread.
    void close(std::uint16_t code, std::string reason);
    // The session ends the link: a close with 1000, and its handle reports cancelled. Any thread.
    void cancel();
    // Any thread. Runs once, on the server's io_context, when the link has ended.
    void setClosedHandler(std::function<void()> handler);
    bool isOpen() const { return !ended; }

    // The handle's side, on the server's io_context.
    void receive(std::size_t length, Connection::ReceiveHandler done);
    void send(std::vector<std::byte> bytes, Connection::SendHandler done);
    void setStateHandler(Connection::StateHandler handler);
    ConnectionState state() const { return current; }
    // The handle is going away: nothing is reported any more, and the link closes.
    void abandon();

private:
    struct Write {
        std::array<std::byte, 10> header{};
        std::size_t headerLength = 0;
        std::vector<std::byte> payload;
        Connection::SendHandler done; // empty for frames of our own (pongs, the close)
    };

    void readMore();
    void consume(std::span<const std::byte> bytes);
    void deliverReceive();
    void queueFrame(std::uint8_t opcode, std::vector<std::byte> payload, Connection::SendHandler done);
    void writeNext();
    void end(ConnectionState state, std::optional<ConnectionError> error);
    // Tells the session's state handler how the link ended, once.
    void reportEnd();
    // Our close frame is out, or had its time: cancelled when the session asked for it.
    void closed();
    void startClosing(std::uint16_t code, std::string_view reason);
    template <typename... Arguments>
    void tell(std::function<void(Arguments...)> handler, std::decay_t<Arguments>... arguments);

    asio::io_context& io;
    std::shared_ptr<ServerStream> stream;
    std::unique_ptr<WebSocketReader> reader;
    std::array<std::byte, 16 * 1024> readBuffer{};
    std::vector<std::byte> inbox;   // message bytes not yet received by the session
    std::size_t inboxLimit;         // before a session takes the link: a hello's worth
    std::size_t wanted = 0;         // the pending receive's length
    Connection::ReceiveHandler pendingReceive;
    Connection::StateHandler stateHandler;
    std::shared_ptr<Queue> deliverQueue; // the session's; null until connectionFor
    std::deque<Write> writes;
    bool closing = false;    // our close frame is queued: nothing more is sent
    bool peerClosed = false; // the page sent its close
    bool cancelledBySession = false;
    std::string closeReason; // why we closed, for the session's error
    std::optional<ConnectionError> endError; // what the state handler was told, for a late one
    bool endReported = false;
    std::function<void()> closedHandler;
    // Bounds the wait for our close frame to leave: a page that stops reading cannot keep the link.
    asio::steady_timer closeTimer;
    std::atomic<ConnectionState> current{ConnectionState::ready};
    std::atomic<bool> ended{false};
    std::atomic<bool> abandoned{false};
};

} // namespace tarn
