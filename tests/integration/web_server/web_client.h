#pragma once

// A browser's side of the receiver page's server, for tests: one connection to 127.0.0.1 (TLS or
// plain TCP), raw HTTP requests and their answers, the WebSocket upgrade, masked frames out and
// the server's frames in. Every call blocks the calling thread for at most the client's timeout.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace tarn::test {

// One HTTP answer as it came: the head and, unless it was a HEAD's, the body its length announced.
struct HttpAnswer {
    int status = 0;
    std::string head; // the status line and the fields, without the blank line
    std::vector<std::pair<std::string, std::string>> fields;
    std::string body;

    // The first field called `name`, without regard to case.
    std::optional<std::string> field(std::string_view name) const;
};

// One frame the server sent.
struct WebSocketFrame {
    std::uint8_t opcode = 0;
    bool fin = false;
    bool masked = false; // a server must never mask
    std::string payload;

    // A close frame's code (1005 when it has none) and reason.
    std::uint16_t closeCode() const;
    std::string closeReason() const;
};

// What the page puts in its upgrade request; the defaults are what the receiver page sends.
struct UpgradeRequest {
    std::string token;
    std::optional<std::string> pageId = "page-1"; // nothing: no id parameter at all
    // Nothing: the server's own origin; an empty text: no Origin field.
    std::optional<std::string> origin;
    std::string version = "13";
    std::string userAgent = "Mozilla/5.0 (iPad; CPU OS 12_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
                            "Version/12.1 Mobile/15E148 Safari/604.1";
};

class WebClient {
public:
    enum class Transport { tls, plain };

    struct Options {
        // Plain: TCP only (to the TLS port too, as a client that never shakes hands).
        Transport transport = Transport::tls;
        // The TLS versions offered (TLS1_2_VERSION, …); 0: OpenSSL's defaults.
        int minTlsVersion = 0;
        int maxTlsVersion = 0;
        std::chrono::milliseconds timeout = std::chrono::seconds(10);
    };

    // Connects to 127.0.0.1:`port` and, for TLS, completes the handshake (without checking the
    // certificate: peerFingerprint says which one came). Fails with a readable reason.
    static tl::expected<std::unique_ptr<WebClient>, std::string> connect(std::uint16_t port, Options options);
    static tl::expected<std::unique_ptr<WebClient>, std::string> connect(std::uint16_t port)
    {
        return connect(port, Options{});
    }

    ~WebClient();
    WebClient(const WebClient&) = delete;
    WebClient& operator=(const WebClient&) = delete;

    // SHA-256 of the server certificate's DER form, "AB:01:…"; empty over plain TCP.
    std::string peerFingerprint() const;
    // "TLSv1.3" and so on; empty over plain TCP.
    std::string tlsVersion() const;

    // Sends `bytes` as they are, in one write.
    bool write(std::string_view bytes);
    // Reads the next answer; `toHead`: the request was a HEAD, so no body follows.
    std::optional<HttpAnswer> readAnswer(bool toHead = false);
    std::optional<HttpAnswer> exchange(std::string_view request, bool toHead = false);
    // GET `path` with the fields a browser sends.
    std::optional<HttpAnswer> get(std::string_view path, bool keepAlive = true);

    // Sends the upgrade request and reads its answer. acceptMatched() then says whether a 101 came
    // with the right Sec-WebSocket-Accept.
    std::optional<HttpAnswer> upgrade(const UpgradeRequest& request);
    bool acceptMatched() const { return acceptOk; }
    // The origin the receiver page has when this server serves it.
    std::string ownOrigin() const;
    std::string hostField() const;

    // A whole client frame, masked unless told otherwise, to be written alone or with others.
    static std::string frame(std::uint8_t opcode, std::string_view payload, bool fin = true, bool masked = true);
    // A binary message split into `fragments` frames of about equal size.
    static std::string message(std::string_view payload, std::size_t fragments = 1);
    bool sendFrame(std::uint8_t opcode, std::string_view payload, bool fin = true);
    bool sendMessage(std::string_view payload, std::size_t fragments = 1) { return write(message(payload, fragments)); }
    bool sendClose(std::uint16_t code, std::string_view reason);

    std::optional<WebSocketFrame> readFrame();
    // Reads frames until a close frame comes; the frames before it are dropped.
    std::optional<WebSocketFrame> readClose();

    // True once the server has ended the connection (end of stream, a reset), within `limit`.
    // What it sent before is kept for the next reads.
    bool waitForEnd(std::chrono::milliseconds limit);
    bool waitForEnd() { return waitForEnd(options.timeout); }
    // Why the last read or write failed: "end of stream", "timed out", or the system's message.
    const std::string& lastError() const { return failure; }
    // Bytes received and not read yet.
    const std::string& unread() const { return input; }

private:
    struct Io;

    WebClient(std::uint16_t port, Options options);
    bool fill();
    bool need(std::size_t size);

    std::uint16_t port;
    Options options;
    std::unique_ptr<Io> io;
    std::string input;
    std::string failure;
    bool acceptOk = false;
};

} // namespace tarn::test
