#include "integration/web_server/web_client.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace tarn::test {

namespace {

using Tcp = asio::ip::tcp;

// The WebSocket standard fixes this text; both sides append it to the key, so changing a character
// would make every accept value mismatch.
constexpr std::string_view handshakeGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Handles ASCII only and ignores the locale, which is all that field names need. std::tolower
// would want a cast first, being undefined for negative char values.
char lowered(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameText(std::string_view a, std::string_view b)
{
    // The sizes must be compared first, because std::equal is given no end for `b` and would read
    // past a shorter one.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowered(x) == lowered(y); });
}

std::string base64(const unsigned char* bytes, std::size_t size)
{
    // Four characters for every three bytes begun, and one more for the zero EVP_EncodeBlock
    // writes at the end. A 16-byte key takes 4 * 6 + 1 = 25, cut to 24 by the resize.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// The Sec-WebSocket-Accept a server must answer `key` with.
std::string expectedAccept(const std::string& key)
{
    // The key goes in as its base64 text, not as the 16 bytes it stands for.
    const std::string text = key + std::string(handshakeGuid);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha1(), nullptr);
    return base64(digest.data(), length);
}

// The protocol asks for 16 random bytes. A new key for each upgrade means that an accept value
// kept from an earlier one does not match.
std::string randomKey()
{
    std::array<unsigned char, 16> random{};
    RAND_bytes(random.data(), static_cast<int>(random.size()));
    return base64(random.data(), random.size());
}

std::string describe(const std::error_code& error)
{
    // A peer that drops the connection without TLS's closing alert shows up as a truncated stream,
    // which counts here as an ordinary end.
    if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) {
        return "end of stream";
    }
    if (error == asio::error::timed_out) {
        // waitForEnd() compares `failure` with this very text, so the two must change together.
        return "timed out";
    }
    return error.message();
}

} // namespace

// The case of the name does not matter, and the first of several fields with the same name wins. A
// field that is absent gives nullopt, one without a value an empty string.
std::optional<std::string> HttpAnswer::field(std::string_view name) const
{
    for (const auto& [fieldName, value] : fields) {
        if (sameText(fieldName, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::uint16_t WebSocketFrame::closeCode() const
{
    if (payload.size() < 2) {
        // 1005 is the code the standard reserves for a close frame that carries none.
        return 1005;
    }
    // The code comes high byte first: 0x0F and 0xA3 give 0x0FA3, which is 4003. The casts keep a
    // byte of 0x80 or more from being extended as a negative number.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(payload[0]) << 8 | static_cast<unsigned char>(payload[1]));
}

std::string WebSocketFrame::closeReason() const
{
    return payload.size() > 2 ? payload.substr(2) : std::string();
}

// The socket, and the TLS stream over it, on an io_context of the client's own that runs only
// while a call waits.
struct WebClient::Io {
    // The order of these members matters: the socket needs the context, and the stream needs the
    // TLS context and refers to the socket. They are destroyed in reverse, so the stream goes
    // first.
    asio::io_context context;
    asio::ssl::context tls{asio::ssl::context::tls_client};
    Tcp::socket socket{context};
    std::unique_ptr<asio::ssl::stream<Tcp::socket&>> stream;

    using Done = std::function<void(const std::error_code&, std::size_t)>;

    // Starts an operation with `start` and runs it to its end or until `limit` passes, when it
    // is cancelled. The connection is of no use after a timeout.
    std::pair<std::error_code, std::size_t> run(const std::function<void(Done)>& start, std::chrono::milliseconds limit)
    {
        std::optional<std::pair<std::error_code, std::size_t>> outcome;
        start([&](const std::error_code& error, std::size_t count) { outcome.emplace(error, count); });
        // An io_context that has run out of work stays stopped, and without the restart the next
        // run would return at once.
        context.restart();
        context.run_for(limit);
        if (outcome) {
            return *outcome;
        }
        std::error_code ignored;
        // The handler refers to `outcome`, and the operation may use buffers in the caller's
        // frame. Cancelling and then running until nothing is left makes sure that neither is
        // touched after the return. The result is a timeout even if the operation finished in the
        // meantime.
        socket.cancel(ignored);
        context.restart();
        context.run();
        return {asio::error::timed_out, 0};
    }
};

WebClient::WebClient(std::uint16_t port, Options options) : port(port), options(options), io(std::make_unique<Io>()) {}

// Defined here because the unique_ptr needs the complete Io to destroy it.
WebClient::~WebClient() = default;

tl::expected<std::unique_ptr<WebClient>, std::string> WebClient::connect(std::uint16_t port, Options options)
{
    std::unique_ptr<WebClient> client(new WebClient(port, options));
    Io& io = *client->io;
    const Tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    // A connect handler receives only an error, so it is wrapped to pass a count of 0 to the
    // common Done signature.
    auto [connected, ignored] = io.run(
        [&](Io::Done done) { io.socket.async_connect(endpoint, [done](const std::error_code& error) { done(error, 0); }); },
        options.timeout);
    if (connected) {
        return tl::unexpected("cannot connect: " + describe(connected));
    }
    if (options.transport == Transport::plain) {
        return client;
    }
    // Any certificate gets through the handshake; a test that cares which one it was compares
    // peerFingerprint().
    io.tls.set_verify_mode(asio::ssl::verify_none);
    SSL_CTX* context = io.tls.native_handle();
    if (options.minTlsVersion != 0 || options.maxTlsVersion != 0) {
        // Old versions need the lowest security level to be offered at all; the server must refuse them itself.
        SSL_CTX_set_security_level(context, 0);
        SSL_CTX_set_cipher_list(context, "DEFAULT:@SECLEVEL=0");
        // A bound left at 0 means the lowest or highest version the library supports, so a caller
        // may set just one of them.
        SSL_CTX_set_min_proto_version(context, options.minTlsVersion);
        SSL_CTX_set_max_proto_version(context, options.maxTlsVersion);
    }
    // The stream is created after the settings above because it takes them over from the context
    // at that moment. It only refers to the socket, so the cancel in run() works for TLS and plain
    // connections alike.
    io.stream = std::make_unique<asio::ssl::stream<Tcp::socket&>>(io.socket, io.tls);
    // The server name extension does not allow an IP address, hence a name although the connection
    // goes to 127.0.0.1.
    SSL_set_tlsext_host_name(io.stream->native_handle(), "localhost");
    auto [shaken, unused] = io.run(
        [&](Io::Done done) {
            io.stream->async_handshake(asio::ssl::stream_base::client, [done](const std::error_code& error) { done(error, 0); });
        },
        options.timeout);
    if (shaken) {
        return tl::unexpected("the TLS handshake failed: " + describe(shaken));
    }
    return client;
}

// SHA-256 of the certificate as 32 pairs of capital hex digits with colons between, 95 characters
// in all. It is empty over plain TCP or when the peer showed no certificate.
std::string WebClient::peerFingerprint() const
{
    if (!io->stream) {
        return {};
    }
    X509* certificate = SSL_get_peer_certificate(io->stream->native_handle());
    if (!certificate) {
        return {};
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    X509_digest(certificate, EVP_sha256(), digest.data(), &length);
    // SSL_get_peer_certificate hands out a reference of its own, which has to be given back.
    X509_free(certificate);
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        static constexpr char hex[] = "0123456789ABCDEF";
        if (i > 0) {
            text.push_back(':');
        }
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0xF]);
    }
    return text;
}

std::string WebClient::tlsVersion() const
{
    return io->stream ? SSL_get_version(io->stream->native_handle()) : "";
}

// Returns once all bytes are written or the timeout has passed; after a failure part of them may
// already have gone out. `bytes` needs to live only until the return, as run() leaves no operation
// pending.
bool WebClient::write(std::string_view bytes)
{
    auto [error, count] = io->run(
        [&](Io::Done done) {
            if (io->stream) {
                asio::async_write(*io->stream, asio::buffer(bytes.data(), bytes.size()), done);
            } else {
                asio::async_write(io->socket, asio::buffer(bytes.data(), bytes.size()), done);
            }
        },
        options.timeout);
    if (error) {
        failure = describe(error);
        return false;
    }
    return true;
}

// Does a single read of at most 64 KiB and returns false for the end of the stream as well as for
// errors and timeouts; `failure` tells which.
bool WebClient::fill()
{
    std::array<char, 64 * 1024> buffer{};
    failure.clear();
    auto [error, count] = io->run(
        [&](Io::Done done) {
            if (io->stream) {
                io->stream->async_read_some(asio::buffer(buffer), done);
            } else {
                io->socket.async_read_some(asio::buffer(buffer), done);
            }
        },
        options.timeout);
    // Whatever was read is kept before the error is looked at, so bytes that arrive along with an
    // error are not lost.
    input.append(buffer.data(), count);
    if (error) {
        failure = describe(error);
        return false;
    }
    return true;
}

// Makes sure `input` holds at least `size` bytes without taking any out. It reads nothing when
// enough are there already, and looks at the size again after a failed read, which may still have
// added some.
bool WebClient::need(std::size_t size)
{
    while (input.size() < size) {
        if (!fill()) {
            return input.size() >= size;
        }
    }
    return true;
}

std::optional<HttpAnswer> WebClient::readAnswer(bool toHead)
{
    std::size_t end = 0;
    // The search comes before the first read because the head may already be here, left over from
    // an earlier read. It is repeated after a failed read, which may have brought the rest.
    while ((end = input.find("\r\n\r\n")) == std::string::npos) {
        if (!fill() && input.find("\r\n\r\n") == std::string::npos) {
            return std::nullopt;
        }
    }
    HttpAnswer answer;
    answer.head = input.substr(0, end);
    input.erase(0, end + 4);
    std::size_t lineEnd = answer.head.find("\r\n");
    const std::string statusLine = answer.head.substr(0, lineEnd);
    // Twelve characters are the nine of "HTTP/1.1 " and a three-digit status, so "HTTP/1.1 404 Not
    // Found" yields 404 from position 9.
    if (!statusLine.starts_with("HTTP/1.1 ") || statusLine.size() < 12) {
        failure = "not an HTTP answer: " + statusLine;
        return std::nullopt;
    }
    answer.status = std::stoi(statusLine.substr(9, 3));
    // Each turn starts at the CRLF that ended the line before. The head was cut ahead of its blank
    // line, so the last field has no CRLF, and npos means both the rest of the text and the end of
    // the loop.
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = answer.head.find("\r\n", start);
        const std::string line = answer.head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            failure = "a malformed field: " + line;
            return std::nullopt;
        }
        std::string value = line.substr(colon + 1);
        // For a value of nothing but spaces find_first_not_of gives npos, and the erase then
        // empties it.
        value.erase(0, value.find_first_not_of(' '));
        answer.fields.emplace_back(line.substr(0, colon), value);
    }
    // These answers have no body whatever Content-Length says. After a 101 the bytes that follow
    // are frames, and they stay in `input` for readFrame().
    const bool bodyless = toHead || answer.status < 200 || answer.status == 204 || answer.status == 304;
    if (!bodyless) {
        // Only Content-Length is understood: without it the body is taken as empty, and any bytes
        // sent after the head stay in `input`.
        const std::size_t length = std::stoul(answer.field("Content-Length").value_or("0"));
        if (!need(length)) {
            return std::nullopt;
        }
        answer.body = input.substr(0, length);
        input.erase(0, length);
    }
    return answer;
}

// Earlier answers must have been read by now, or the first of them would be taken for the answer
// to this request.
std::optional<HttpAnswer> WebClient::exchange(std::string_view request, bool toHead)
{
    if (!write(request)) {
        return std::nullopt;
    }
    return readAnswer(toHead);
}

std::optional<HttpAnswer> WebClient::get(std::string_view path, bool keepAlive)
{
    return exchange("GET " + std::string(path) + " HTTP/1.1\r\nHost: " + hostField() +
                    "\r\nUser-Agent: test\r\nAccept: */*\r\nConnection: " + (keepAlive ? "keep-alive" : "close") +
                    "\r\n\r\n");
}

std::string WebClient::hostField() const
{
    return "127.0.0.1:" + std::to_string(port);
}

std::string WebClient::ownOrigin() const
{
    return std::string(options.transport == Transport::tls ? "https://" : "http://") + hostField();
}

std::optional<HttpAnswer> WebClient::upgrade(const UpgradeRequest& request)
{
    // Reset first, so that a refused or failed upgrade does not keep the result of an earlier one.
    acceptOk = false;
    const std::string key = randomKey();
    // Token and page id go into the target unescaped, so a caller who wants a slash in the id
    // writes "a%2Fb".
    std::string target = "/ws?t=" + request.token;
    if (request.pageId) {
        target += "&id=" + *request.pageId;
    }
    std::string text = "GET " + target + " HTTP/1.1\r\nHost: " + hostField() +
                       "\r\nConnection: Upgrade\r\nPragma: no-cache\r\nCache-Control: no-cache\r\nUser-Agent: " +
                       request.userAgent + "\r\nUpgrade: websocket\r\n";
    // No origin in the request means the page's own, while an empty one leaves the field out.
    const std::string origin = request.origin.value_or(ownOrigin());
    if (!origin.empty()) {
        text += "Origin: " + origin + "\r\n";
    }
    text += "Sec-WebSocket-Version: " + request.version + "\r\nAccept-Encoding: gzip, deflate, br\r\n"
            "Sec-WebSocket-Key: " + key + "\r\nSec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n\r\n";
    auto answer = exchange(text);
    if (answer && answer->status == 101) {
        // A 101 with wrong fields is still returned, and only `acceptOk` tells. The request offers
        // compression, but the server must not take it up, since readFrame() does not inflate
        // payloads.
        acceptOk = answer->field("Sec-WebSocket-Accept") == expectedAccept(key) &&
                   sameText(answer->field("Upgrade").value_or(""), "websocket") &&
                   sameText(answer->field("Connection").value_or(""), "upgrade") &&
                   !answer->field("Sec-WebSocket-Extensions");
    }
    return answer;
}

std::string WebClient::frame(std::uint8_t opcode, std::string_view payload, bool fin, bool masked)
{
    std::string out;
    // The top bit marks the last frame of a message, so a final binary frame starts with 0x82.
    out.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
    const char maskBit = masked ? static_cast<char>(0x80) : 0;
    // A length up to 125 fits in the second byte. 126 there announces two length bytes and 127
    // eight, high byte first: 300 is sent as 126, 0x01, 0x2C.
    if (payload.size() < 126) {
        out.push_back(static_cast<char>(maskBit | static_cast<char>(payload.size())));
    } else if (payload.size() <= 0xFFFF) {
        out.push_back(static_cast<char>(maskBit | 126));
        out.push_back(static_cast<char>(payload.size() >> 8));
        out.push_back(static_cast<char>(payload.size() & 0xFF));
    } else {
        out.push_back(static_cast<char>(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            out.push_back(static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> shift) & 0xFF));
        }
    }
    // The mask stays zero for an unmasked frame, so the XOR below leaves its payload as it is.
    std::array<unsigned char, 4> mask{};
    if (masked) {
        RAND_bytes(mask.data(), static_cast<int>(mask.size()));
        out.append(reinterpret_cast<const char*>(mask.data()), mask.size());
    }
    const std::size_t start = out.size();
    out.append(payload);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        out[start + i] = static_cast<char>(out[start + i] ^ static_cast<char>(mask[i % 4]));
    }
    return out;
}

std::string WebClient::message(std::string_view payload, std::size_t fragments)
{
    // Keeps the count between 1 and the number of bytes, so no piece is empty unless the payload
    // is, which then goes out as one empty frame. Ten bytes in three fragments become 3, 3 and 4,
    // as the last takes the remainder.
    fragments = std::max<std::size_t>(1, std::min(fragments, std::max<std::size_t>(1, payload.size())));
    const std::size_t piece = payload.size() / fragments;
    std::string out;
    for (std::size_t i = 0; i < fragments; ++i) {
        const bool last = i + 1 == fragments;
        const auto part = payload.substr(i * piece, last ? std::string_view::npos : piece);
        // Only the first frame carries the binary opcode 0x2; the others are continuations with
        // 0x0, and the last alone has the final bit.
        out += frame(i == 0 ? 0x2 : 0x0, part, last);
    }
    return out;
}

bool WebClient::sendFrame(std::uint8_t opcode, std::string_view payload, bool fin)
{
    return write(frame(opcode, payload, fin));
}

bool WebClient::sendClose(std::uint16_t code, std::string_view reason)
{
    std::string payload;
    // The code goes high byte first, the order closeCode() reads: 1000 is sent as 0x03, 0xE8.
    payload.push_back(static_cast<char>(code >> 8));
    payload.push_back(static_cast<char>(code & 0xFF));
    payload.append(reason);
    return sendFrame(0x8, payload);
}

// Nothing is removed from `input` until the whole frame is there, so a call that fails halfway
// leaves the bytes in place.
std::optional<WebSocketFrame> WebClient::readFrame()
{
    if (!need(2)) {
        return std::nullopt;
    }
    const auto first = static_cast<unsigned char>(input[0]);
    const auto second = static_cast<unsigned char>(input[1]);
    WebSocketFrame frame;
    frame.fin = (first & 0x80) != 0;
    frame.opcode = first & 0x0F;
    frame.masked = (second & 0x80) != 0;
    std::size_t headerLength = 2;
    std::uint64_t length = second & 0x7F;
    if (length >= 126) {
        const std::size_t extra = length == 126 ? 2 : 8;
        if (!need(2 + extra)) {
            return std::nullopt;
        }
        // 126 or 127 was only a marker, so the length is built anew from the bytes after it: 0x01
        // and 0x2C give 1 * 256 + 44 = 300.
        length = 0;
        for (std::size_t i = 0; i < extra; ++i) {
            length = length << 8 | static_cast<unsigned char>(input[2 + i]);
        }
        headerLength += extra;
    }
    std::array<unsigned char, 4> mask{};
    if (frame.masked) {
        if (!need(headerLength + 4)) {
            return std::nullopt;
        }
        std::memcpy(mask.data(), input.data() + headerLength, 4);
        headerLength += 4;
    }
    if (!need(headerLength + length)) {
        return std::nullopt;
    }
    frame.payload = input.substr(headerLength, length);
    input.erase(0, headerLength + length);
    if (frame.masked) {
        for (std::size_t i = 0; i < frame.payload.size(); ++i) {
            frame.payload[i] = static_cast<char>(frame.payload[i] ^ static_cast<char>(mask[i % 4]));
        }
    }
    return frame;
}

// Drops every frame ahead of the close frame, and returns nullopt when the stream ends or a read
// times out first.
std::optional<WebSocketFrame> WebClient::readClose()
{
    while (auto next = readFrame()) {
        if (next->opcode == 0x8) {
            return next;
        }
    }
    return std::nullopt;
}

bool WebClient::waitForEnd(std::chrono::milliseconds limit)
{
    const auto saved = options.timeout;
    // fill() takes its limit from the options, so the caller's timeout is put aside and restored
    // after the loop.
    options.timeout = limit;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (fill()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Only the time left is allowed to the next read, so a peer that keeps sending cannot
        // stretch the wait far beyond `limit`. The floor of 1 ms stands in once the deadline has
        // passed.
        options.timeout = std::max(left, std::chrono::milliseconds(1));
    }
    options.timeout = saved;
    // Any failure but a timeout counts as the end, a reset connection included. What arrived
    // meanwhile remains in `input`.
    return failure != "timed out";
}

} // namespace tarn::test
