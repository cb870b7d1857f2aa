#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "platform/connection.h"

namespace tarn {

class Queue;

// A browser page that opened its WebSocket with the current token.
struct BrowserPage {
    std::string id;   // the page's own id, kept in the browser's local storage
    std::string name; // the device its user agent names ("iPad", "SM-X200", "Chromebook", …)

    bool operator==(const BrowserPage&) const = default;
};

// How the browser receivers are reached, for the window and the headless line.
struct BrowserAddress {
    // "https://HOST.local:PORT/" first, then one per IP address of the host ("https://192.0.2.7:PORT/",
    // IPv6 in brackets); without the token.
    std::vector<std::string> urls;
    // The same addresses with the token in the fragment ("…/#t=TOKEN"): what the QR code holds.
    std::vector<std::string> pairingUrls;
    // SHA-256 of the certificate's DER form, upper-case hex pairs joined by ":".
    std::string fingerprint;
    std::uint16_t port = 0;

    bool operator==(const BrowserAddress&) const = default;
};

struct BrowserServerSettings {
    std::uint16_t port = 0; // 0: any free port (tests)
    std::string token;      // what a page must present to open its WebSocket
    // Plain HTTP and only on 127.0.0.1: for tests, never offered to users.
    bool plainLoopback = false;
};

// The HTTPS server that serves the receiver page and takes its WebSocket. Each page connection
// is one stream of the wire protocol's length-prefixed messages (one binary WebSocket message per
// message). Pages are told apart by their id: a session waits for its page with awaitPage.
//
// Threads: start, stop, setToken and address are called on the main queue; the page handler runs
// there too. awaitPage may be called on any queue; its handler runs on that queue.
class BrowserReceivers {
public:
    using PageHandler = std::function<void(const BrowserPage&)>;
    using PageConnectionHandler = std::function<void(std::shared_ptr<Connection>)>;

    virtual ~BrowserReceivers() = default;

    // Runs each time a page opens its WebSocket with the right token, new or coming back.
    virtual void setPageHandler(PageHandler handler) = 0;

    // Listens on every address of the host (or only 127.0.0.1 for plainLoopback), making the
    // certificate at first use. Fails with a readable reason (port in use, no certificate).
    virtual tl::expected<BrowserAddress, std::string> start(BrowserServerSettings settings) = 0;
    // Stops listening and closes every page connection.
    virtual void stop() = 0;
    virtual bool running() const = 0;
    // Pages that present another token from now on are refused; pages admitted with the old one
    // are closed. The address's pairing URLs change with it.
    virtual void setToken(std::string token) = 0;
    virtual std::optional<BrowserAddress> address() const = 0;
    // A new random token: 128 bits, URL-safe text.
    virtual std::string makeToken() = 0;

    // Hands the next connection of page `pageId` to `done` on `queue`, ready to carry messages
    // (its state is ready and it reports only failed and cancelled from then on). A page that
    // connected shortly before (a few seconds) is handed over at once. Destroying the returned
    // handle withdraws the wait; `done` then never runs. One wait per page: a newer one replaces
    // an older one.
    virtual std::shared_ptr<void> awaitPage(std::shared_ptr<Queue> queue, std::string pageId,
                                            PageConnectionHandler done) = 0;
};

} // namespace tarn
