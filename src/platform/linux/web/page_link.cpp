#include "platform/linux/web/page_link.h"

#include <cstring>
#include <utility>

#include <asio/buffer.hpp>
#include <asio/post.hpp>

#include "runtime/queue.h"

namespace tarn {

namespace {

// Before a session takes the link the page has sent its hello and perhaps a ping or two; more
// than this is not a receiver waiting for its session.
constexpr std::size_t unclaimedInboxLimit = 256 * 1024;
// How long our close frame may take to leave before the socket is closed without it.
constexpr auto closeTimeout = std::chrono::seconds(2);
// How long a session may take to read what a page sent before it went, before it hears the end.
constexpr auto unreadGrace = std::chrono::seconds(1);

ConnectionError linkError(std::string description)
{
    return ConnectionError{ConnectionError::Domain::other, 0, std::move(description)};
}

// The session's handle. Dropping it closes the link; its handlers never run afterwards.
class PageConnection final : public Connection {
public:
    explicit PageConnection(std::shared_ptr<PageLink> link) : link(std::move(link)) {}
    ~PageConnection() override { link->abandon(); }

    void setStateHandler(StateHandler handler) override { link->setStateHandler(std::move(handler)); }
    // The link is open already: there is nothing to start.
    void start() override {}
    void cancel() override { link->cancel(); }
    ConnectionState state() const override { return link->state(); }
    void receive(std::size_t length, ReceiveHandler done) override { link->receive(length, std::move(done)); }
    void send(std::vector<std::byte> bytes, SendHandler done) override { link->send(std::move(bytes), std::move(done)); }

private:
    std::shared_ptr<PageLink> link;
};

} // namespace

std::shared_ptr<PageLink> PageLink::open(asio::io_context& io, std::shared_ptr<ServerStream> stream,
                                         std::vector<std::byte> early)
{
    auto link = std::make_shared<PageLink>(io, std::move(stream));
    asio::post(io, [link, early = std::move(early)] {
        if (!early.empty()) {
            link->consume(early);
        }
        link->readMore();
    });
    return link;
}

PageLink::PageLink(asio::io_context& io, std::shared_ptr<ServerStream> stream)
    : io(io), stream(std::move(stream)), reader(std::make_unique<WebSocketReader>(largestPageMessage)),
      inboxLimit(unclaimedInboxLimit), closeTimer(io)
{
}

std::shared_ptr<Connection> PageLink::connectionFor(std::shared_ptr<Queue> queue)
{
    auto self = shared_from_this();
    asio::post(io, [self, queue = std::move(queue)]() mutable {
        self->deliverQueue = std::move(queue);
        // A session reads as fast as messages come; the bound is the reader's own from now on.
        self->inboxLimit = largestPageMessage * 2;
        self->deliverReceive();
    });
    return std::make_shared<PageConnection>(self);
}

void PageLink::setClosedHandler(std::function<void()> handler)
{
    asio::post(io, [self = shared_from_this(), handler = std::move(handler)]() mutable {
        if (self->ended) {
            handler();
            return;
        }
        self->closedHandler = std::move(handler);
    });
}

void PageLink::setStateHandler(Connection::StateHandler handler)
{
    asio::post(io, [self = shared_from_this(), handler = std::move(handler)]() mutable {
        if (self->ended && self->endReported) {
            // The page went before the session listened: it must still hear how the link ended.
            self->tell(handler, self->current.load(), self->endError);
        }
        self->stateHandler = std::move(handler);
    });
}

void PageLink::abandon()
{
    abandoned = true;
    cancel();
}

void PageLink::cancel()
{
    asio::post(io, [self = shared_from_this()] {
        self->cancelledBySession = true;
        self->startClosing(1000, "session ended");
    });
}

void PageLink::close(std::uint16_t code, std::string reason)
{
    asio::post(io, [self = shared_from_this(), code, reason = std::move(reason)] { self->startClosing(code, reason); });
}

void PageLink::startClosing(std::uint16_t code, std::string_view reason)
{
    if (ended || closing) {
        return;
    }
    queueFrame(WebSocketOpcode::close, encodeClosePayload(code, reason), nullptr);
    closing = true;
    closeReason = "closed with " + std::to_string(code) + (reason.empty() ? "" : ": " + std::string(reason));
    closeTimer.expires_after(closeTimeout);
    closeTimer.async_wait([self = shared_from_this()](const std::error_code& error) {
        if (!error) {
            self->closed();
        }
    });
}

void PageLink::closed()
{
    if (cancelledBySession) {
        end(ConnectionState::cancelled, std::nullopt);
    } else {
        end(ConnectionState::failed, linkError(peerClosed ? std::string("the page closed the connection") : closeReason));
    }
}

void PageLink::receive(std::size_t length, Connection::ReceiveHandler done)
{
    asio::post(io, [self = shared_from_this(), length, done = std::move(done)]() mutable {
        // What the page sent before it went is still the session's.
        if (self->ended && self->inbox.size() < length) {
            self->tell(std::move(done), std::vector<std::byte>{}, std::optional(linkError("the page has gone")));
            self->reportEnd();
            return;
        }
        self->wanted = length;
        self->pendingReceive = std::move(done);
        self->deliverReceive();
    });
}

void PageLink::send(std::vector<std::byte> bytes, Connection::SendHandler done)
{
    asio::post(io, [self = shared_from_this(), bytes = std::move(bytes), done = std::move(done)]() mutable {
        if (self->ended || self->closing) {
            self->tell(std::move(done), std::optional(linkError("the page has gone")));
            return;
        }
        self->queueFrame(WebSocketOpcode::binary, std::move(bytes), std::move(done));
    });
}

void PageLink::readMore()
{
    if (ended) {
        return;
    }
    stream->readSome(asio::buffer(readBuffer), [self = shared_from_this()](const std::error_code& error, std::size_t count) {
        if (self->ended) {
            return;
        }
        if (error) {
            self->end(ConnectionState::failed, linkError(error == asio::error::eof ? std::string("the page closed the connection")
                                                                                     : error.message()));
            return;
        }
        self->consume(std::span(self->readBuffer.data(), count));
        self->readMore();
    });
}

void PageLink::consume(std::span<const std::byte> bytes)
{
    std::vector<WebSocketEvent> events;
    reader->feed(bytes, events);
    for (auto& event : events) {
        if (ended) {
            return;
        }
        switch (event.kind) {
        case WebSocketEvent::Kind::binary:
            if (inbox.size() + event.payload.size() > inboxLimit) {
                startClosing(1008, "too much unread");
                return;
            }
            inbox.insert(inbox.end(), event.payload.begin(), event.payload.end());
            break;
        case WebSocketEvent::Kind::text:
            // The wire protocol has no text messages of its own.
            startClosing(1003, "binary messages only");
            return;
        case WebSocketEvent::Kind::ping:
            if (!closing) {
                queueFrame(WebSocketOpcode::pong, std::move(event.payload), nullptr);
            }
            break;
        case WebSocketEvent::Kind::pong:
            break;
        case WebSocketEvent::Kind::close:
            // Answer the page's close, then end: the page has gone.
            peerClosed = true;
            startClosing(event.code == closeNoCode ? 1000 : event.code, "");
            return;
        case WebSocketEvent::Kind::error:
            startClosing(event.code, event.reason);
            return;
        }
    }
    deliverReceive();
}

void PageLink::deliverReceive()
{
    if (!pendingReceive || !deliverQueue || inbox.size() < wanted) {
        return;
    }
    std::vector<std::byte> bytes(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(wanted));
    inbox.erase(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(wanted));
    tell(std::exchange(pendingReceive, nullptr), std::move(bytes), std::optional<ConnectionError>());
    if (ended && inbox.empty()) {
        reportEnd();
    }
}

void PageLink::queueFrame(std::uint8_t opcode, std::vector<std::byte> payload, Connection::SendHandler done)
{
    Write write;
    write.headerLength = writeFrameHeader(opcode, payload.size(), write.header);
    write.payload = std::move(payload);
    write.done = std::move(done);
    writes.push_back(std::move(write));
    if (writes.size() == 1) {
        writeNext();
    }
}

void PageLink::writeNext()
{
    if (writes.empty() || ended) {
        return;
    }
    auto& next = writes.front();
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(next.header.data(), next.headerLength),
                                                    asio::buffer(next.payload)};
    stream->write(buffers, [self = shared_from_this()](const std::error_code& error, std::size_t) {
        if (self->writes.empty() || self->ended) {
            return;
        }
        Write written = std::move(self->writes.front());
        self->writes.pop_front();
        if (error) {
            self->tell(std::move(written.done), std::optional(linkError(error.message())));
            self->end(ConnectionState::failed, linkError(error.message()));
            return;
        }
        self->tell(std::move(written.done), std::optional<ConnectionError>());
        // Our close frame is out: the link is over (the page's answer is not waited for).
        if (self->closing && self->writes.empty()) {
            self->closed();
            return;
        }
        self->writeNext();
    });
}

void PageLink::end(ConnectionState state, std::optional<ConnectionError> error)
{
    if (ended.exchange(true)) {
        return;
    }
    closeTimer.cancel();
    stream->close();
    current = state;
    endError = error;
    // A receive the inbox can still serve is served: the page's last messages came before its end.
    deliverReceive();
    auto failed = std::exchange(writes, {});
    for (auto& write : failed) {
        tell(std::move(write.done), std::optional(linkError("the page has gone")));
    }
    if (pendingReceive) {
        // Waiting for the rest of a message that will never come.
        tell(std::exchange(pendingReceive, nullptr), std::vector<std::byte>{}, std::optional(linkError("the page has gone")));
        reportEnd();
    } else if (!inbox.empty() && deliverQueue && state == ConnectionState::failed) {
        // The page's last messages ("closing", say) came with its close: the session reads them
        // before it hears that the link failed, which would make it drop them unread. A session
        // that stops reading hears it a little later anyway.
        closeTimer.expires_after(unreadGrace);
        closeTimer.async_wait([self = shared_from_this()](const std::error_code& waited) {
            if (!waited) {
                self->reportEnd();
            }
        });
    } else {
        reportEnd();
    }
    if (auto handler = std::exchange(closedHandler, nullptr)) {
        handler();
    }
}

void PageLink::reportEnd()
{
    if (std::exchange(endReported, true)) {
        return;
    }
    closeTimer.cancel();
    if (stateHandler) {
        tell(stateHandler, current.load(), endError);
    }
}

template <typename... Arguments>
void PageLink::tell(std::function<void(Arguments...)> handler, std::decay_t<Arguments>... arguments)
{
    if (!handler || abandoned || !deliverQueue) {
        return;
    }
    deliverQueue->async([self = shared_from_this(), handler = std::move(handler),
                         ... arguments = std::move(arguments)]() mutable {
        if (!self->abandoned) {
            handler(std::move(arguments)...);
        }
    });
}

} // namespace tarn
