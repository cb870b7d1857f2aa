#pragma once

#include <memory>
#include <string>

#include "platform/browser_receivers.h"

namespace tarn {

class Queue;

struct BrowserServerOptions {
    // Where the certificate and its key are kept; empty: the program's data folder.
    std::string certificateFolder;
};

// The browser receivers' server on Asio and OpenSSL: HTTPS (TLS 1.2 or 1.3, the certificate made
// at first use) and the page's WebSocket on one port. It serves the receiver page built into the
// program, and nothing else. Sockets live on a queue of its own; the page handler runs on
// `mainQueue`.
std::shared_ptr<BrowserReceivers> makeBrowserServer(std::shared_ptr<Queue> mainQueue, BrowserServerOptions options = {});

} // namespace tarn
