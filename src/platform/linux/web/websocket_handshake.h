#pragma once

// The server's half of the WebSocket opening handshake, and the page's origin check.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/linux/web/http_request.h"

namespace tarn {

// An upgrade request that may be accepted.
struct WebSocketUpgrade {
    std::string accept; // the Sec-WebSocket-Accept value for the request's key
};

// Checks an upgrade request: GET over HTTP/1.1, "websocket" in Upgrade, "upgrade" in Connection,
// Sec-WebSocket-Version 13 (else 426, with the version we speak in the answer's fields) and a
// Sec-WebSocket-Key of 16 bytes in base64. A refusal says what to answer.
tl::expected<WebSocketUpgrade, HttpRefusal> checkWebSocketUpgrade(const HttpRequest& request);

// Base64 of the SHA-1 of `key` and the protocol's fixed GUID.
std::string webSocketAccept(std::string_view key);

// The whole 101 answer that completes the handshake. No extension or subprotocol is taken.
std::string webSocketAcceptResponse(const WebSocketUpgrade& upgrade);

// Whether `origin` (an Origin field) is exactly the origin a page served with `host` (the
// request's Host field) over TLS or plain HTTP has: the same scheme, the same host without
// regard to case, the same port (the scheme's default when none is written).
bool sameOrigin(std::string_view origin, std::string_view host, bool tls);

} // namespace tarn
