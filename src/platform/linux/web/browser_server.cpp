/*
 * Serves the built-in receiver page over HTTPS, or over plain HTTP on the loopback address, and
 * turns requests for /ws into page links for waiting sessions. An accepted socket becomes an
 * HttpClient, which reads requests, answers them, and on an upgrade gives its stream to a
 * PageLink. The server then matches that link with awaitPage by page id, whichever of the two
 * comes first. Socket work runs on one process-wide queue, while callers may come from other
 * threads, so the matching tables, token and address sit behind one mutex. Session and page
 * handlers run on their own queues.
 */
#include "platform/linux/web/browser_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <fmt/format.h>

#include "diagnostics/log.h"
#include "platform/linux/web/certificate.h"
#include "platform/linux/web/host_names.h"
#include "platform/linux/web/http_request.h"
#include "platform/linux/web/page_gate.h"
#include "platform/linux/web/page_link.h"
#include "platform/linux/web/user_agent.h"
#include "platform/linux/web/websocket_handshake.h"
#include "runtime/asio_loop.h"
#include "runtime/serial_queue.h"

namespace tarn {

// The receiver page's files, built into the program (generated at build time).
const std::vector<std::pair<std::string_view, std::string_view>>& receiverPageFiles();

namespace {

using namespace std::chrono_literals;
using Tcp = asio::ip::tcp;

// How long a TLS handshake, and then the wait for each request, may take.
constexpr auto handshakeTimeout = 10s;
// This also bounds the idle gap between two requests on a kept-alive stream and the writing of the
// answer, because the timer armed for a request runs on until the next request starts or the
// upgrade cancels it.
constexpr auto requestTimeout = 15s;
// A page that connected while no session waits for it is held this long, then closed.
constexpr auto unclaimedPageTimeout = 5s;
// HTTP clients served at once; more are turned away at the door.
constexpr std::size_t clientLimit = 64;
constexpr auto acceptRetryDelay = 100ms;
// How long the end of the program waits for the pages' close frames.
constexpr auto closeOnExitBound = 1s;

// These codes lie in the 4000-4999 range that WebSocket leaves to applications. They are sent on
// an opened WebSocket because a browser does not show a page's script the HTTP status of a failed
// upgrade.
constexpr std::uint16_t tokenRefusedCode = 4003;
constexpr std::uint16_t tooManyAttemptsCode = 4029;

// The page's id as it keeps it: a UUID or any short text of letters, digits, '-' and '_'.
bool validPageId(std::string_view id)
{
    // The empty test is needed because all_of is true for an empty range. The id becomes a key in
    // `waits` and `arrivals`, so its length is bounded here, before it gets there.
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// The type is chosen by a case-sensitive suffix. It has to be right because commonHeaders sends
// nosniff, under which a browser refuses a script with a type that is not a script's. A new kind
// of page file needs its own case here, or it goes out as plain bytes.
std::string_view contentType(std::string_view name)
{
    auto endsWith = [&](std::string_view suffix) {
        // The size is compared first because the subtraction is unsigned: for the name "js" and
        // the suffix ".css", 2 - 4 would wrap to a huge offset and substr would throw.
        return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
    };
    if (endsWith(".html")) {
        return "text/html; charset=utf-8";
    }
    if (endsWith(".js") || endsWith(".mjs")) {
        return "text/javascript; charset=utf-8";
    }
    if (endsWith(".css")) {
        return "text/css; charset=utf-8";
    }
    if (endsWith(".svg")) {
        return "image/svg+xml";
    }
    if (endsWith(".png")) {
        return "image/png";
    }
    if (endsWith(".webmanifest") || endsWith(".json")) {
        return "application/manifest+json";
    }
    return "application/octet-stream";
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// What every answer carries: the page is ours alone and must not be framed or sniffed.
Headers commonHeaders()
{
    // With default-src 'self' the browser refuses inline scripts and styles, so the page must keep
    // both in files of their own. no-cache lets a browser store a file but makes it ask again
    // before using it.
    return {{"Cache-Control", "no-cache"},
            {"X-Content-Type-Options", "nosniff"},
            {"Referrer-Policy", "no-referrer"},
            {"Content-Security-Policy", "default-src 'self'; img-src 'self' data: blob:; connect-src 'self' wss: ws:; "
                                        "frame-ancestors 'none'; base-uri 'none'; form-action 'none'"}};
}

// The text under which the gate judges a client and the log names it. Peers whose endpoint can no
// longer be read share the one name "unknown", and so share the gate's verdicts too.
std::string peerAddress(Tcp::socket& socket)
{
    std::error_code error;
    auto endpoint = socket.remote_endpoint(error);
    if (error) {
        return "unknown";
    }
    auto address = endpoint.address();
    // On the dual-stack socket an IPv4 client shows up as ::ffff:a.b.c.d. Unmapping it gives the
    // same a.b.c.d that the IPv4-only socket would report.
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address.to_string();
}

class Server;

// One accepted stream until it becomes a page's WebSocket or closes: the TLS handshake, then
// requests one after another on the same stream.
class HttpClient : public std::enable_shared_from_this<HttpClient> {
public:
    HttpClient(asio::io_context& io, std::shared_ptr<ServerStream> stream, std::weak_ptr<Server> server)
        : io(io), stream(std::move(stream)), server(std::move(server)), timer(io)
    {
    }

    // Call once, on an object already owned by a shared_ptr. After that the pending stream
    // handlers keep the client alive; the timer and the server's list hold it weakly, so it goes
    // away when its last handler has run.
    void begin();
    // Closes the stream now (the server stops). On the server's io_context.
    void finish();

private:
    void armTimer(std::chrono::steady_clock::duration timeout);
    // `newRequest`: a request starts here, and has requestTimeout to come whole.
    void readRequest(bool newRequest = true);
    void take(std::string bytes);
    void handle(const HttpRequest& request);
    void answer(int status, std::string_view reason, Headers headers, std::string_view body, bool head, bool keepAlive);
    void upgrade(const HttpRequest& request);

    asio::io_context& io;
    std::shared_ptr<ServerStream> stream;
    // Weak, so that a client in the middle of a request does not keep a dropped server alive.
    std::weak_ptr<Server> server;
    asio::steady_timer timer;
    HttpRequestReader reader;
    std::array<char, 4096> readBuffer{};
    // What followed the last request in its read: the next request's start (or a page's first
    // frames after an upgrade).
    std::string unread;
    // A member rather than a local because the asynchronous write only refers to these bytes,
    // which must stay unchanged until its handler runs. One answer is written at a time.
    std::string response;
    // Set once, by finish or by a completed upgrade. Handlers that wake later return at once, and
    // the server's client count goes down exactly once per client.
    bool done = false;
};

// The public overrides may be called from any thread and take the mutex for the shared state.
// Accepting, serving and page arrival run on the server's io_context.
class Server final : public BrowserReceivers, public std::enable_shared_from_this<Server> {
public:
    Server(std::shared_ptr<Queue> mainQueue, BrowserServerOptions options)
        : mainQueue(std::move(mainQueue)), options(std::move(options)), serverQueue(sharedServerQueue()),
          io(*asioContext(*serverQueue))
    {
    }

    // The program is ending: the pages' close frames are given a moment to leave, so that a page
    // hears a clean close (and waits to reconnect) rather than a broken connection.
    ~Server() override
    {
        // After an earlier stop() this list is empty and the destructor does not wait. Otherwise
        // it polls every 5 ms, for at most a second, while the server's queue sends the close
        // frames.
        auto links = shutDown();
        const auto deadline = std::chrono::steady_clock::now() + closeOnExitBound;
        while (std::chrono::steady_clock::now() < deadline &&
               std::any_of(links.begin(), links.end(), [](const auto& link) { return link->isOpen(); })) {
            std::this_thread::sleep_for(5ms);
        }
    }

    void setPageHandler(PageHandler handler) override
    {
        std::lock_guard lock(mutex);
        pageHandler = std::move(handler);
    }

    tl::expected<BrowserAddress, std::string> start(BrowserServerSettings settings) override;
    void stop() override { shutDown(); }

    bool running() const override
    {
        std::lock_guard lock(mutex);
        return isRunning;
    }

    void setToken(std::string token) override
    {
        std::vector<std::shared_ptr<PageLink>> refused;
        {
            // The gate, the token and the generation change under one lock, so checkToken cannot
            // pair a verdict on the new token with the old generation. There is no comparison with
            // the old token: setting the same one again closes the pages too.
            std::lock_guard lock(mutex);
            gate.setToken(token);
            currentToken = std::move(token);
            ++tokenGeneration;
            for (auto& [link, generation] : admitted) {
                if (generation != tokenGeneration) {
                    refused.push_back(link);
                }
            }
            admitted.clear();
            for (auto& [id, arrival] : arrivals) {
                refused.push_back(arrival.link);
            }
            arrivals.clear();
            // While the server is stopped there is no address to renew. The token set then does
            // not last either, since start() takes the one in its settings.
            if (addressValue) {
                // The addresses as they are now: a new link is also where a moved host is shown anew.
                addressValue->urls = pageAddresses(currentHostNames(), addressValue->port);
                addressValue = withPairingUrls(std::move(*addressValue));
            }
        }
        for (auto& link : refused) {
            link->close(tokenRefusedCode, "token refused");
        }
    }

    std::optional<BrowserAddress> address() const override
    {
        std::lock_guard lock(mutex);
        return addressValue;
    }

    std::string makeToken() override { return makePageToken(); }

    std::shared_ptr<void> awaitPage(std::shared_ptr<Queue> queue, std::string pageId, PageConnectionHandler done) override;

    // --- On the server's io_context ---
    bool admitClient()
    {
        // The limit counts streams from accept until finish or a completed upgrade, so open pages
        // do not use up the 64 places.
        std::lock_guard lock(mutex);
        if (clients >= clientLimit || !isRunning) {
            return false;
        }
        ++clients;
        return true;
    }
    void clientGone()
    {
        // Each admitted client must report here once and no more: the count is unsigned, and a
        // second call could wrap it and shut out every newcomer. For the same reason shutDown does
        // not reset it but lets the clients it ends count themselves out.
        std::lock_guard lock(mutex);
        --clients;
    }
    bool plain() const { return plainLoopback; }
    // The verdict on a page's token, and which token it was judged against: a page admitted just
    // before the token changed must not live on under the new one.
    std::pair<PageGate::Verdict, std::uint64_t> checkToken(const std::string& peer, std::string_view token)
    {
        std::lock_guard lock(mutex);
        return {gate.check(peer, token, std::chrono::steady_clock::now()), tokenGeneration};
    }
    void pageArrived(std::shared_ptr<PageLink> link, BrowserPage page, std::uint64_t generation);

private:
    struct Wait {
        std::shared_ptr<Queue> queue;
        PageConnectionHandler done;
        std::uint64_t serial = 0;
    };
    struct Arrival {
        std::shared_ptr<PageLink> link;
        std::uint64_t serial = 0;
    };

    // One queue for every server of the process, kept to its end: the sockets live on it, and
    // links may outlive the server that made them.
    static std::shared_ptr<Queue> sharedServerQueue()
    {
        // The pointer is never deleted, so no static destructor takes the queue away while links
        // still use it at exit.
        static const auto* queue = new std::shared_ptr<Queue>(makeSerialQueue("browser.server"));
        return *queue;
    }

    // Where pages reach this server on `port`.
    std::vector<std::string> pageAddresses(const HostNames& names, std::uint16_t port) const
    {
        return plainLoopback ? std::vector<std::string>{fmt::format("http://127.0.0.1:{}/", port)} : pageUrls(names, port);
    }
    // `address` with its pairing URLs for the current token.
    BrowserAddress withPairingUrls(BrowserAddress address) const;
    void acceptNext(const std::shared_ptr<Tcp::acceptor>& acceptor);
    // Stops listening and closes every page; returns the pages it closed.
    std::vector<std::shared_ptr<PageLink>> shutDown();
    void handOver(Wait wait, std::shared_ptr<PageLink> link);

    const std::shared_ptr<Queue> mainQueue;
    const BrowserServerOptions options;
    const std::shared_ptr<Queue> serverQueue;
    // Refers into the context of `serverQueue`, so it must stay declared after it: members are
    // initialised in the order of declaration.
    asio::io_context& io;

    // Guards the state below that both callers and the server's queue use. It is not recursive, so
    // handlers and handOver, which may lead back into this class, run after it is released.
    mutable std::mutex mutex;
    PageHandler pageHandler;
    bool isRunning = false;
    bool plainLoopback = false;
    std::optional<BrowserAddress> addressValue;
    std::string currentToken;
    // Only ever grows, across restarts as well, so a verdict from before a token change or a
    // restart can never match again.
    std::uint64_t tokenGeneration = 0;
    PageGate gate;
    std::shared_ptr<asio::ssl::context> tls;
    std::vector<std::shared_ptr<Tcp::acceptor>> acceptors;
    std::size_t clients = 0;
    // The HTTP clients being served, which a stop ends too.
    std::vector<std::weak_ptr<HttpClient>> httpClients;
    // Sessions waiting for a page, by page id, at most one for each id. A stop does not clear
    // them, so a session still waiting can get its page after the next start.
    std::map<std::string, Wait> waits;
    // Admitted pages that no session has claimed yet, by page id. Their links are in `admitted` as
    // well until they close.
    std::map<std::string, Arrival> arrivals;
    // Links admitted with the token of a generation, until the token changes.
    std::vector<std::pair<std::shared_ptr<PageLink>, std::uint64_t>> admitted;
    // Numbers both waits and arrivals, so that a late handle or timer can tell its own entry from
    // a newer one under the same page id.
    std::uint64_t nextSerial = 0;
};

// The caller holds the mutex and has already set `currentToken`. Old pairing URLs are cleared
// first because setToken passes in an address that still has those of the previous token.
BrowserAddress Server::withPairingUrls(BrowserAddress address) const
{
    address.pairingUrls.clear();
    for (const auto& url : address.urls) {
        // A browser keeps the part after '#' to itself, so the token is not sent with the request
        // for the page. upgrade() expects it later, as the query value `t` of /ws.
        address.pairingUrls.push_back(url + "#t=" + currentToken);
    }
    return address;
}

tl::expected<BrowserAddress, std::string> Server::start(BrowserServerSettings settings)
{
    // The previous run ends before anything new is tried, so a start that fails leaves the server
    // stopped, not running with its old settings.
    shutDown();
    std::shared_ptr<asio::ssl::context> context;
    std::string fingerprint;
    // What the certificate covers is what the page addresses offer.
    const auto names = currentHostNames();
    if (!settings.plainLoopback) {
        auto folder = options.certificateFolder.empty() ? certificateFolder() : options.certificateFolder;
        if (folder.empty()) {
            return tl::unexpected(std::string("there is no folder for the certificate (HOME is not set)"));
        }
        auto certificate = loadOrMakeCertificate(folder, names, std::chrono::system_clock::now());
        if (!certificate) {
            return tl::unexpected(certificate.error());
        }
        context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
        context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                             asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                             asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
        std::error_code error;
        context->use_certificate_chain(asio::buffer(certificate->certificatePem), error);
        if (!error) {
            // The key is tried only once the chain has been accepted, so `error` still holds the
            // first failure when it is reported below.
            context->use_private_key(asio::buffer(certificate->privateKeyPem), asio::ssl::context::pem, error);
        }
        if (error) {
            return tl::unexpected("the certificate could not be used: " + error.message());
        }
        fingerprint = certificate->fingerprint;
    }

    std::vector<std::shared_ptr<Tcp::acceptor>> opened;
    // Each step runs only if those before it succeeded, and the first error is returned. Both
    // options must be set before bind: v6_only cannot change afterwards, and reuse_address lets a
    // restart bind while old connections on the port are still in TIME_WAIT. A failed acceptor is
    // dropped and never reaches `opened`.
    auto listenOn = [&](const Tcp::endpoint& endpoint, bool v6only) -> std::error_code {
        auto acceptor = std::make_shared<Tcp::acceptor>(io);
        std::error_code error;
        acceptor->open(endpoint.protocol(), error);
        if (!error && endpoint.protocol() == Tcp::v6()) {
            acceptor->set_option(asio::ip::v6_only(v6only), error);
        }
        if (!error) {
            acceptor->set_option(Tcp::acceptor::reuse_address(true), error);
        }
        if (!error) {
            acceptor->bind(endpoint, error);
        }
        if (!error) {
            acceptor->listen(asio::socket_base::max_listen_connections, error);
        }
        if (!error) {
            opened.push_back(std::move(acceptor));
        }
        return error;
    };
    std::error_code error;
    if (settings.plainLoopback) {
        error = listenOn(Tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), settings.port), false);
    } else {
        // One dual-stack socket serves IPv4 and IPv6; without IPv6, IPv4 alone.
        error = listenOn(Tcp::endpoint(Tcp::v6(), settings.port), false);
        // A port already in use is reported as it is. Trying again over IPv4 is meant for hosts
        // where IPv6 itself is not to be had.
        if (error && error != asio::error::address_in_use) {
            error = listenOn(Tcp::endpoint(Tcp::v4(), settings.port), false);
        }
    }
    if (error) {
        return tl::unexpected(fmt::format("cannot listen on port {}: {}", settings.port, error.message()));
    }
    // Read back from the socket because settings.port may be 0, for which the system picks a free
    // port. The page addresses must carry the port really in use.
    const auto port = opened.front()->local_endpoint().port();

    // Locked only now, after the certificate and the sockets are ready, so that address() and
    // running() do not wait for files or the system.
    std::lock_guard lock(mutex);
    plainLoopback = settings.plainLoopback;
    tls = std::move(context);
    currentToken = settings.token;
    gate.setToken(settings.token);
    // Counts up even when the token is the same as before, so a page checked during the previous
    // run and arriving in this one is refused.
    ++tokenGeneration;
    acceptors = opened;
    isRunning = true;
    addressValue = withPairingUrls(BrowserAddress{.urls = pageAddresses(names, port), .fingerprint = fingerprint, .port = port});
    for (const auto& acceptor : opened) {
        // Posted because the acceptors are used on the server's io_context from here on, while
        // start() runs on the caller's thread. The weak pointer lets the server go before the post
        // has run.
        asio::post(io, [weak = weak_from_this(), acceptor] {
            if (auto self = weak.lock()) {
                self->acceptNext(acceptor);
            }
        });
    }
    return *addressValue;
}

void Server::acceptNext(const std::shared_ptr<Tcp::acceptor>& acceptor)
{
    acceptor->async_accept([weak = weak_from_this(), acceptor](const std::error_code& error, Tcp::socket socket) {
        auto self = weak.lock();
        // A connection may be delivered just as the server goes away or the acceptor closes. It is
        // dropped here, and the chain of accepts ends.
        if (!self || !acceptor->is_open()) {
            return;
        }
        if (!error) {
            if (!self->admitClient()) {
                std::error_code ignored;
                // The socket closes without an HTTP answer, and accepting goes on below, so
                // newcomers get in again as soon as a place is free.
                socket.close(ignored);
            } else {
                std::error_code ignored;
                // Sends small writes at once instead of holding them back to be merged. An
                // upgraded page goes on using this same socket.
                socket.set_option(Tcp::no_delay(true), ignored);
                std::shared_ptr<ServerStream> stream;
                {
                    std::lock_guard lock(self->mutex);
                    stream = self->tls ? std::make_shared<ServerStream>(
                                             std::make_unique<ServerStream::TlsStream>(std::move(socket), *self->tls))
                                       : std::make_shared<ServerStream>(std::move(socket));
                }
                auto client = std::make_shared<HttpClient>(self->io, std::move(stream), self);
                {
                    std::lock_guard lock(self->mutex);
                    // Clients that have ended are swept out at each accept, which keeps the list
                    // from growing over a long run.
                    std::erase_if(self->httpClients, [](const auto& served) { return served.expired(); });
                    self->httpClients.push_back(client);
                }
                client->begin();
            }
        } else if (error == asio::error::operation_aborted) {
            return;
        } else {
            // Other errors (out of file descriptors, say) leave the acceptor listening, after a
            // pause: an accept that fails at once again must not spin the server's queue.
            auto pause = std::make_shared<asio::steady_timer>(self->io, acceptRetryDelay);
            pause->async_wait([weak = std::weak_ptr<Server>(self), acceptor, pause](const std::error_code& waited) {
                auto server = weak.lock();
                if (!waited && server && acceptor->is_open()) {
                    server->acceptNext(acceptor);
                }
            });
            // Returns without accepting again because the timer's handler does that. Falling
            // through would leave two accept chains on one acceptor.
            return;
        }
        self->acceptNext(acceptor);
    });
}

std::vector<std::shared_ptr<PageLink>> Server::shutDown()
{
    std::vector<std::shared_ptr<Tcp::acceptor>> closing;
    std::vector<std::shared_ptr<PageLink>> links;
    std::vector<std::weak_ptr<HttpClient>> served;
    {
        std::lock_guard lock(mutex);
        // Makes a repeated stop harmless: the second call finds nothing running and returns an
        // empty list.
        if (!isRunning) {
            return links;
        }
        isRunning = false;
        closing = std::exchange(acceptors, {});
        served = std::exchange(httpClients, {});
        for (auto& [link, generation] : admitted) {
            links.push_back(link);
        }
        admitted.clear();
        for (auto& [id, arrival] : arrivals) {
            links.push_back(arrival.link);
        }
        arrivals.clear();
        addressValue.reset();
    }
    // The handler holds copies of the lists and not `this`, so it may run after the server has
    // been destroyed, as happens when the destructor calls shutDown. finish() then finds no server
    // and leaves out the count.
    asio::post(io, [closing, served] {
        for (const auto& acceptor : closing) {
            std::error_code ignored;
            acceptor->close(ignored);
        }
        for (const auto& weak : served) {
            if (auto client = weak.lock()) {
                client->finish();
            }
        }
    });
    for (auto& link : links) {
        link->close(1001, "the sender stopped serving browsers");
    }
    return links;
}

std::shared_ptr<void> Server::awaitPage(std::shared_ptr<Queue> queue, std::string pageId, PageConnectionHandler done)
{
    // Dropping the handle withdraws the wait even once the page has been handed over, until
    // `done` runs on its queue.
    auto live = std::make_shared<std::atomic<bool>>(true);
    done = [live, done = std::move(done)](std::shared_ptr<Connection> connection) {
        if (*live) {
            done(std::move(connection));
        }
    };
    std::unique_lock lock(mutex);
    const auto serial = ++nextSerial;
    // The page came first and is waiting to be claimed. It leaves `arrivals` under the lock, so
    // its timer will find nothing to close.
    if (auto arrival = arrivals.find(pageId); arrival != arrivals.end()) {
        auto link = std::move(arrival->second.link);
        arrivals.erase(arrival);
        lock.unlock();
        if (link->isOpen()) {
            handOver(Wait{std::move(queue), std::move(done), serial}, std::move(link));
            // The pointer is null but the handle still owns its deleter, which runs when the last
            // copy goes. Callers must keep the handle and must not test it as a bool, since it
            // reads as false.
            return std::shared_ptr<void>(nullptr, [live](void*) { *live = false; });
        }
        // The page that had arrived has since closed. The wait is registered as if it had never
        // come, and the page's next connection fulfils it.
        lock.lock();
    }
    // A second wait for the same page takes the place of the first, whose `done` then never runs.
    waits[pageId] = Wait{std::move(queue), std::move(done), serial};
    // The handle withdraws this wait, unless a newer one has replaced it.
    return std::shared_ptr<void>(nullptr, [weak = weak_from_this(), pageId, serial, live](void*) {
        *live = false;
        if (auto self = weak.lock()) {
            std::lock_guard guard(self->mutex);
            // If wait 1 was replaced by wait 2 for the same page, dropping the first handle finds
            // serial 2, not 1, and leaves the newer wait alone.
            if (auto wait = self->waits.find(pageId); wait != self->waits.end() && wait->second.serial == serial) {
                self->waits.erase(wait);
            }
        }
    });
}

// `done` is always queued and never called from here, so a session's handler does not run inside
// awaitPage or on the server's queue. Call without the mutex.
void Server::handOver(Wait wait, std::shared_ptr<PageLink> link)
{
    auto connection = link->connectionFor(wait.queue);
    wait.queue->async([done = std::move(wait.done), connection = std::move(connection)]() mutable {
        done(std::move(connection));
    });
}

void Server::pageArrived(std::shared_ptr<PageLink> link, BrowserPage page, std::uint64_t generation)
{
    std::optional<Wait> wait;
    std::shared_ptr<PageLink> replaced;
    PageHandler handler;
    {
        std::lock_guard lock(mutex);
        if (!isRunning) {
            link->close(1001, "the sender stopped serving browsers");
            return;
        }
        // The token was judged before the upgrade answer was written. If it was checked at
        // generation 4 and setToken has made it 5 since, the page is turned away even though its
        // token was right at the time.
        if (generation != tokenGeneration) {
            link->close(tokenRefusedCode, "token refused");
            return;
        }
        admitted.emplace_back(link, tokenGeneration);
        // Closed links are swept out at each arrival, since nothing reports a page's end to this
        // list.
        std::erase_if(admitted, [](const auto& entry) { return !entry.first->isOpen(); });
        if (auto found = waits.find(page.id); found != waits.end()) {
            wait = std::move(found->second);
            waits.erase(found);
        } else {
            const auto serial = ++nextSerial;
            if (auto older = arrivals.find(page.id); older != arrivals.end()) {
                // The same page has connected again before anyone claimed it. The newer link takes
                // the entry, and the older one is closed once the lock is released.
                replaced = older->second.link;
            }
            arrivals[page.id] = Arrival{link, serial};
            auto timer = std::make_shared<asio::steady_timer>(io, unclaimedPageTimeout);
            // The timer is not cancelled when the page is claimed; the serial makes a late one do
            // nothing. Say arrival 3 is claimed after 2 s and the page returns as arrival 5 after
            // 4 s: at 5 s the first timer finds serial 5 and leaves it, and the new arrival keeps
            // its own 5 s.
            timer->async_wait([weak = weak_from_this(), timer, id = page.id, serial](const std::error_code&) {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                std::shared_ptr<PageLink> unclaimed;
                {
                    std::lock_guard guard(self->mutex);
                    if (auto arrival = self->arrivals.find(id); arrival != self->arrivals.end() && arrival->second.serial == serial) {
                        unclaimed = std::move(arrival->second.link);
                        self->arrivals.erase(arrival);
                    }
                }
                if (unclaimed) {
                    unclaimed->close(1013, "no session for this page");
                }
            });
        }
        handler = pageHandler;
    }
    if (replaced) {
        replaced->close(1000, "replaced by a newer connection");
    }
    if (wait) {
        handOver(std::move(*wait), std::move(link));
    }
    // The page handler hears of each admitted page, whether or not a session was already waiting
    // for it.
    if (handler) {
        mainQueue->async([handler = std::move(handler), page = std::move(page)] { handler(page); });
    }
}

void HttpClient::begin()
{
    if (!stream->isTls()) {
        readRequest();
        return;
    }
    armTimer(handshakeTimeout);
    stream->tlsStream().async_handshake(asio::ssl::stream_base::server, [self = shared_from_this()](const std::error_code& error) {
        if (self->done) {
            return;
        }
        if (error) {
            // A browser that has not accepted the certificate yet hangs up here: nothing to log.
            self->finish();
            return;
        }
        self->readRequest();
    });
}

// One timer serves every stage. Arming it again cancels the wait before it, whose handler then
// gets an error and does nothing, so only the latest deadline can end the client.
void HttpClient::armTimer(std::chrono::steady_clock::duration timeout)
{
    timer.expires_after(timeout);
    timer.async_wait([weak = weak_from_this()](const std::error_code& error) {
        auto self = weak.lock();
        if (!error && self) {
            self->finish();
        }
    });
}

void HttpClient::readRequest(bool newRequest)
{
    // The whole head must come within the timeout: a timer armed again at every read would let a
    // client that sends a byte at a time keep its place for ever.
    if (newRequest) {
        armTimer(requestTimeout);
    }
    // A client may send its next request without waiting for the answer. Those bytes are already
    // here, and reading the socket first could wait for data that never comes.
    if (!unread.empty()) {
        take(std::exchange(unread, {}));
        return;
    }
    stream->readSome(asio::buffer(readBuffer), [self = shared_from_this()](const std::error_code& error, std::size_t count) {
        if (self->done) {
            return;
        }
        if (error) {
            self->finish();
            return;
        }
        self->take(std::string(self->readBuffer.data(), count));
    });
}

void HttpClient::take(std::string bytes)
{
    auto outcome = reader.feed(bytes);
    // The reader keeps what it has been fed, so only new bytes are passed next time, and the
    // deadline set at the request's start keeps running.
    if (outcome.status == HttpRequestReader::Status::needMore) {
        readRequest(false);
        return;
    }
    if (outcome.status == HttpRequestReader::Status::failed) {
        // After a malformed request there is no telling where the next one starts, so the stream
        // is closed once the answer is out.
        answer(outcome.error.status, outcome.error.reason, outcome.error.headers, outcome.error.reason, false, false);
        return;
    }
    // `used` counts within these bytes: of 300 read with 200 used, the last 100 wait in `unread`.
    // It must be set before handle(), which may start the answer or the upgrade that relies on it.
    unread = bytes.substr(outcome.used);
    handle(*outcome.request);
}

void HttpClient::handle(const HttpRequest& request)
{
    const bool head = request.method == "HEAD";
    const bool keepAlive = request.keepAlive();
    const auto path = request.path();
    if (path == "/ws") {
        upgrade(request);
        return;
    }
    // "/" stands for index.html, and "/app.js" looks up "app.js". The name is only compared with
    // the built-in files and never opened on disk, so a path with ".." in it is just not found.
    const std::string_view name = path == "/" ? std::string_view("index.html") : std::string_view(path).substr(1);
    const auto& files = receiverPageFiles();
    auto file = std::find_if(files.begin(), files.end(), [&](const auto& entry) { return entry.first == name; });
    // A path that does not start with '/' is refused even if the rest of it names a file, because
    // the lookup above dropped its first character unseen.
    if (file == files.end() || path.empty() || path.front() != '/') {
        answer(404, "Not Found", {}, "not found", head, keepAlive);
        return;
    }
    answer(200, "OK", {{"Content-Type", std::string(contentType(file->first))}}, file->second, head, keepAlive);
}

void HttpClient::answer(int status, std::string_view reason, Headers headers, std::string_view body, bool head,
                        bool keepAlive)
{
    auto all = commonHeaders();
    all.insert(all.end(), std::make_move_iterator(headers.begin()), std::make_move_iterator(headers.end()));
    all.emplace_back("Connection", keepAlive ? "keep-alive" : "close");
    response = httpResponse(status, reason, all, body);
    if (head) {
        // HEAD: the same head as for GET, without its body.
        response.resize(response.find("\r\n\r\n") + 4);
    }
    stream->write(asio::buffer(response), [self = shared_from_this(), keepAlive](const std::error_code& error, std::size_t) {
        if (self->done) {
            return;
        }
        if (error || !keepAlive) {
            self->finish();
            return;
        }
        self->readRequest();
    });
}

void HttpClient::upgrade(const HttpRequest& request)
{
    auto handshake = checkWebSocketUpgrade(request);
    if (!handshake) {
        answer(handshake.error().status, handshake.error().reason, handshake.error().headers, handshake.error().reason,
               false, false);
        return;
    }
    auto owner = server.lock();
    if (!owner) {
        finish();
        return;
    }
    const auto host = request.header("Host").value_or("");
    const auto origin = request.header("Origin");
    // Browsers let any site open a WebSocket to any host, so the Origin is compared with the Host
    // the client asked for. A request without an Origin is refused as well.
    if (!origin || !sameOrigin(*origin, host, stream->isTls())) {
        answer(403, "Forbidden", {}, "this page may only be opened from its own address", false, false);
        return;
    }
    const auto pageId = request.query("id").value_or("");
    if (!validPageId(pageId)) {
        answer(400, "Bad Request", {}, "the page did not say who it is", false, false);
        return;
    }
    const auto peer = peerAddress(stream->socket());
    // The gate comes after the other checks, so a request refused for its origin or its id is
    // never judged there. A missing token is judged as an empty one.
    const auto [verdict, generation] = owner->checkToken(peer, request.query("t").value_or(""));
    if (verdict == PageGate::Verdict::limited) {
        Log::write("browser receivers: too many wrong tokens from " + peer + " — refusing for a while");
    } else if (verdict == PageGate::Verdict::refused) {
        Log::write("browser receivers: a page at " + peer + " presented a wrong token");
    }
    BrowserPage page{pageId, deviceNameFromUserAgent(request.header("User-Agent").value_or(""))};
    // The upgrade is accepted even when the verdict is bad; the handler below then closes the new
    // WebSocket with a code the page can read.
    response = webSocketAcceptResponse(*handshake);
    // The request's deadline must not end the stream while it is passing to the page.
    timer.cancel();
    stream->write(asio::buffer(response), [self = shared_from_this(), owner, verdict = verdict, generation = generation,
                                           page = std::move(page)](
                                              const std::error_code& error, std::size_t) mutable {
        if (self->done) {
            return;
        }
        if (error) {
            self->finish();
            return;
        }
        // From here on the stream is the page's: this client lets go of it.
        self->done = true;
        self->timer.cancel();
        owner->clientGone();
        // Frames the page sent right behind its request were read along with it. They are copied
        // into the link, which would otherwise miss the start of the stream.
        const auto* early = reinterpret_cast<const std::byte*>(self->unread.data());
        auto link = PageLink::open(self->io, self->stream, std::vector<std::byte>(early, early + self->unread.size()));
        if (verdict == PageGate::Verdict::limited) {
            link->close(tooManyAttemptsCode, "too many attempts");
        } else if (verdict == PageGate::Verdict::refused) {
            link->close(tokenRefusedCode, "token refused");
        } else {
            Log::write("browser receivers: page " + page.name + " connected");
            owner->pageArrived(std::move(link), std::move(page), generation);
        }
    });
}

void HttpClient::finish()
{
    if (done) {
        return;
    }
    // Set before the stream closes, so that handlers woken by the close return at once instead of
    // going on with a finished client.
    done = true;
    timer.cancel();
    stream->close();
    if (auto owner = server.lock()) {
        owner->clientGone();
    }
}

} // namespace

std::shared_ptr<BrowserReceivers> makeBrowserServer(std::shared_ptr<Queue> mainQueue, BrowserServerOptions options)
{
    // The server must be owned by a shared_ptr: its accept handlers, timers and wait handles reach
    // it through weak_from_this, which would give them nothing otherwise.
    return std::make_shared<Server>(std::move(mainQueue), std::move(options));
}

} // namespace tarn
