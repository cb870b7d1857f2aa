#pragma once

// HTTP/1.1 request heads as browsers send them to the receiver page's server, read incrementally,
// and the responses it sends back. Pure functions and values: no sockets.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn {

// Header fields in the order they were sent or are to be sent: name, value.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// What a browser may send before its request is refused. The head counts from the request line's
// first byte to the blank line's last, line ends included.
inline constexpr std::size_t maxRequestHead = 8 * 1024;
inline constexpr std::size_t maxRequestHeaders = 64;
inline constexpr std::size_t maxRequestTarget = 2 * 1024;

// A request that is answered with an error instead of being served.
struct HttpRefusal {
    int status = 400;
    std::string reason; // a short English phrase, fit for the answer's body and the log
    HttpHeaders headers; // fields the answer must carry besides the usual ones
};

// One request head, checked: GET or HEAD, HTTP/1.1 or 1.0, an origin-form target, token field
// names, no body.
struct HttpRequest {
    std::string method;
    std::string target; // as sent: the path and the query
    std::string version; // "HTTP/1.1" or "HTTP/1.0"
    HttpHeaders headers; // names as sent, values without the whitespace around them

    // The value of the first field called `name`, compared without regard to case.
    std::optional<std::string_view> header(std::string_view name) const;
    // Whether any field called `name`, read as a comma-separated list, holds `token` (any case).
    bool headerHasToken(std::string_view name, std::string_view token) const;
    // How many fields are called `name`.
    std::size_t headerCount(std::string_view name) const;
    // The target up to its query, still percent-encoded.
    std::string_view path() const;
    // The first query parameter called `name`, its %XX and '+' decoded; nothing when it is absent
    // or badly encoded.
    std::optional<std::string> query(std::string_view name) const;
    // Whether the client wants the connection kept after the answer.
    bool keepAlive() const;

    bool operator==(const HttpRequest&) const = default;
};

// Reads one request head after another from the bytes of a connection, in pieces of any size.
// Holds at most maxRequestHead bytes. After a refusal it stays failed and reads nothing more. Not
// thread-safe.
class HttpRequestReader {
public:
    enum class Status { needMore, complete, failed };

    struct Outcome {
        Status status = Status::needMore;
        std::optional<HttpRequest> request; // complete: the request
        HttpRefusal error; // failed: what to answer
        // The bytes of this feed that were read. Once a request is complete the rest is not the
        // reader's: the next request's start, or a WebSocket's first frames.
        std::size_t used = 0;
    };

    // Reads `bytes` until a request is complete or refused. After a complete request the reader
    // starts afresh: feed it the unused rest to read the next one.
    Outcome feed(std::span<const std::byte> bytes);
    Outcome feed(std::string_view bytes);

    // Bytes of a request head held so far.
    std::size_t bufferedSize() const { return head.size(); }
    // True once a request was refused: the connection is answered and closed.
    bool failed() const { return failure.has_value(); }

private:
    Outcome fail(int status, std::string reason, std::size_t used);
    // Checks the request line's byte just appended to `head`; a refusal when it already shows the
    // line is bad.
    std::optional<HttpRefusal> checkRequestLineByte(char c);
    std::optional<HttpRefusal> takeRequestLine(std::string_view line);
    std::optional<HttpRefusal> takeHeaderLine(std::string_view line);
    std::optional<HttpRefusal> checkComplete() const;
    void reset();

    std::string head;
    std::size_t lineStart = 0; // where the line being read begins in `head`
    bool haveRequestLine = false;
    int requestLineSpaces = 0; // spaces seen in the request line so far
    std::size_t partLength = 0; // length of the request line's current part
    HttpRequest request;
    std::optional<HttpRefusal> failure;
};

// A whole response: the status line, `headers`, Content-Length (for statuses that may have a
// body; any Content-Length in `headers` is dropped) and `body`. Line breaks in the reason and
// the fields are dropped, so no text can add fields of its own.
std::string httpResponse(int status, std::string_view reason, const HttpHeaders& headers, std::string_view body);

// Whether `a` and `b` are the same text without regard to ASCII case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

} // namespace tarn
