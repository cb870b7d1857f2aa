// The accept value is hashed through OpenSSL's EVP interface.
#include "platform/linux/web/websocket_handshake.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>

#include <openssl/evp.h>

namespace tarn {

namespace {

// The GUID is hashed as text, hyphens and capitals included, so any other spelling gives an accept
// value that clients reject.
constexpr std::string_view handshakeGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// 16 bytes in base64: 22 characters and two of padding.
constexpr std::size_t keyLength = 24;

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The padding character is deliberately left out, because validKey checks it separately at the end
// of the key.
bool isBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool validKey(std::string_view key)
{
    // The length test comes first and short-circuits, so stepping back two from the end stays
    // inside the view. The 22 characters carry 132 bits, enough for the 128 bits of a 16-byte
    // nonce.
    return key.size() == keyLength && std::all_of(key.begin(), key.end() - 2, isBase64Char) && key.ends_with("==");
}

tl::unexpected<HttpRefusal> refused(int status, std::string reason, HttpHeaders headers = {})
{
    return tl::unexpected(HttpRefusal{status, std::move(reason), std::move(headers)});
}

char lowered(char c)
{
    // Only ASCII capitals change and the locale plays no part, so two hosts compare the same way
    // on every system.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

struct Authority {
    std::string host; // lower case; an IPv6 literal keeps its brackets
    unsigned port = 0;
};

// "host[:port]" as Host fields and origins write it; nothing when it is anything else.
std::optional<Authority> parseAuthority(std::string_view text, unsigned defaultPort)
{
    std::string_view host = text;
    std::string_view port;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        host = text.substr(0, close + 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return std::nullopt;
            }
            port = rest.substr(1);
            // A colon with nothing after it is refused here. Left empty, the port would look like
            // one that was never written and silently take the default.
            if (port.empty()) {
                return std::nullopt;
            }
        }
    } else if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        // Splitting at the first colon makes an unbracketed IPv6 address fail: "::1" leaves an
        // empty host, which is refused below.
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (port.empty()) {
            return std::nullopt;
        }
    }
    const bool literal = host.starts_with('[');
    // The allowed set has no slash, "@" or space, so an origin with a path such as
    // "example.com/page" or with user information does not parse. Colons count only between
    // brackets.
    const auto hostChar = [literal](char c) {
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        return alphanumeric || c == '.' || (literal ? c == ':' : c == '-' || c == '_');
    };
    // The brackets are dropped for the character test only; the result keeps them, so "[::1]" is
    // checked as "::1" but stored whole.
    const std::string_view name = literal ? host.substr(1, host.size() - 2) : host;
    if (name.empty() || !std::all_of(name.begin(), name.end(), hostChar)) {
        return std::nullopt;
    }
    Authority authority{std::string(host), defaultPort};
    std::transform(authority.host.begin(), authority.host.end(), authority.host.begin(), lowered);
    if (!port.empty()) {
        // Five digits at most keep the sum below at 99999 or less, so it cannot overflow before
        // the range test. Leading zeros pass, and "0080" equals 80.
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        authority.port = 0;
        for (char c : port) {
            authority.port = authority.port * 10 + static_cast<unsigned>(c - '0');
        }
        if (authority.port == 0 || authority.port > 65535) {
            return std::nullopt;
        }
    }
    return authority;
}

} // namespace

std::string webSocketAccept(std::string_view key)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    // These fail only when memory runs out or the default provider is missing; there is no
    // handshake without them.
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), key.data(), key.size()) != 1 ||
        EVP_DigestUpdate(context.get(), handshakeGuid.data(), handshakeGuid.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != 20) {
        std::abort();
    }
    // The 20 digest bytes make six groups of three and two bytes over, so 7 × 4 = 28 characters.
    // EVP_EncodeBlock also writes a terminating NUL that its return value leaves out.
    std::array<unsigned char, 32> encoded{}; // 28 characters and the terminator
    const int written = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(length));
    return std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(written));
}

tl::expected<WebSocketUpgrade, HttpRefusal> checkWebSocketUpgrade(const HttpRequest& request)
{
    if (request.method != "GET" || request.version != "HTTP/1.1") {
        return refused(400, "a WebSocket opens with GET over HTTP/1.1");
    }
    if (!request.headerHasToken("Upgrade", "websocket") || !request.headerHasToken("Connection", "upgrade")) {
        return refused(400, "not a WebSocket upgrade");
    }
    // The count is tested as well as the value, so a request that repeats the field is refused
    // even if each copy says 13.
    if (request.headerCount("Sec-WebSocket-Version") != 1 || request.header("Sec-WebSocket-Version") != "13") {
        return refused(426, "WebSocket version 13 is required", {{"Sec-WebSocket-Version", "13"}});
    }
    const auto key = request.header("Sec-WebSocket-Key");
    // The count must be tested before the key is dereferenced: with no such field it is 0, and the
    // condition is settled without touching the optional.
    if (request.headerCount("Sec-WebSocket-Key") != 1 || !validKey(*key)) {
        return refused(400, "malformed Sec-WebSocket-Key");
    }
    return WebSocketUpgrade{webSocketAccept(*key)};
}

std::string webSocketAcceptResponse(const WebSocketUpgrade& upgrade)
{
    return httpResponse(101, "Switching Protocols",
                        {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Accept", upgrade.accept}},
                        {});
}

bool sameOrigin(std::string_view origin, std::string_view host, bool tls)
{
    const std::string_view scheme = tls ? "https://" : "http://";
    const unsigned defaultPort = tls ? 443 : 80;
    // The size test also turns away the opaque origin "null", whose 4 characters are shorter than
    // either scheme.
    if (origin.size() < scheme.size() || !equalsIgnoringCase(origin.substr(0, scheme.size()), scheme)) {
        return false;
    }
    const auto ours = parseAuthority(host, defaultPort);
    const auto theirs = parseAuthority(origin.substr(scheme.size()), defaultPort);
    // Both must parse before they are compared, so two malformed values never count as the same
    // origin.
    return ours && theirs && ours->host == theirs->host && ours->port == theirs->port;
}

} // namespace tarn
