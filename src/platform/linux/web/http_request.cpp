/*
 * Parses HTTP/1.x request heads that arrive in arbitrary pieces, answers questions about a parsed
 * request, and builds response text. HttpRequestReader::feed collects bytes in `head`, checks the
 * request line byte by byte, and passes each finished line to takeRequestLine or takeHeaderLine;
 * the empty line after them leads to checkComplete. The reader keeps its position between calls,
 * so a request may be split anywhere. A completed request resets it for the next one, while a
 * failure is final. Bodies are refused, so the end of the head is the end of the request.
 */
#include "platform/linux/web/http_request.h"

#include <algorithm>
#include <charconv>

namespace tarn {

namespace {

// No method we serve is longer; a longer one is not implemented whatever it is.
constexpr std::size_t maxMethodLength = 16;
constexpr std::string_view versionPrefix = "HTTP/";
// With the five characters of the prefix, this puts the digits at indexes 5 and 7 and the dot at
// 6, where takeRequestLine looks for them.
constexpr std::size_t versionLength = 8; // "HTTP/1.1"

// Lowers ASCII letters only and, unlike std::tolower, does not depend on the locale, so field
// names compare the same everywhere.
char lowered(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The characters of a token: field names, methods and list items.
bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c)) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// An empty text is no token, so a header line that starts with its colon is refused. "Host " is
// none either, because of the space.
bool isToken(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

bool isWhitespace(char c)
{
    return c == ' ' || c == '\t';
}

// Returns a view into the same text, so it is valid only as long as that text; a text of nothing
// but whitespace gives an empty view.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isWhitespace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isWhitespace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A field value may hold visible characters, spaces, tabs and bytes above ASCII; no controls.
bool isFieldValueChar(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
}

// Visible ASCII but '#': a fragment never travels in a request.
bool isTargetChar(char c)
{
    return c > 0x20 && c < 0x7F && c != '#';
}

// Gives 0 to 15, or -1 for a character that is no hex digit: 'F' is lowered to 'f' and becomes 5 +
// 10 = 15.
int hexValue(char c)
{
    if (isDigit(c)) {
        return c - '0';
    }
    c = lowered(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Form decoding of a query part: %XX is the byte XX, '+' a space.
std::optional<std::string> percentDecoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%') {
            // Both digits must be there. In "a%4" the sign is at index 1 and 1 + 2 reaches the
            // size 3, so it is refused; "a%41" has size 4 and passes.
            if (i + 2 >= text.size()) {
                return std::nullopt;
            }
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            // "%2F" gives 2 * 16 + 15 = 47, the code of '/'. The result is not decoded again, so
            // "%2541" becomes "%41".
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

HttpRefusal refusal(int status, std::string reason)
{
    return HttpRefusal{status, std::move(reason), {}};
}

// Keeps a text from ending a line of the response head.
std::string oneLine(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n') {
            out.push_back(c);
        }
    }
    return out;
}

} // namespace

// The sizes are compared first because this form of std::equal reads as many characters of `b` as
// `a` has.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowered(x) == lowered(y); });
}

// The first field of that name wins. The view points into this request's headers and must not
// outlive them.
std::optional<std::string_view> HttpRequest::header(std::string_view name) const
{
    for (const auto& [fieldName, value] : headers) {
        if (equalsIgnoringCase(fieldName, name)) {
            return std::string_view(value);
        }
    }
    return std::nullopt;
}

// Looks through every field of that name, as a list may be spread over several. Whole items are
// compared: "keep-alive, Upgrade" holds "upgrade", but "closed" does not hold "close".
bool HttpRequest::headerHasToken(std::string_view name, std::string_view token) const
{
    for (const auto& [fieldName, value] : headers) {
        if (!equalsIgnoringCase(fieldName, name)) {
            continue;
        }
        std::string_view rest = value;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            if (equalsIgnoringCase(trimmed(rest.substr(0, comma)), token)) {
                return true;
            }
            // Without another comma the rest becomes empty and ends the loop; otherwise the search
            // goes on behind the comma.
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    return false;
}

std::size_t HttpRequest::headerCount(std::string_view name) const
{
    return static_cast<std::size_t>(std::count_if(headers.begin(), headers.end(), [&](const auto& field) {
        return equalsIgnoringCase(field.first, name);
    }));
}

// The path is returned as sent, without percent decoding, unlike the results of query. Without a
// '?' it is the whole target.
std::string_view HttpRequest::path() const
{
    return std::string_view(target).substr(0, target.find('?'));
}

// For "/?a=1&b", "a" gives "1", "b" gives an empty string and "c" gives nullopt. The first part
// with the name decides: if its value is malformed the result is nullopt, even when a later part
// has a good one.
std::optional<std::string> HttpRequest::query(std::string_view name) const
{
    const auto mark = target.find('?');
    if (mark == std::string::npos) {
        return std::nullopt;
    }
    std::string_view rest = std::string_view(target).substr(mark + 1);
    while (!rest.empty()) {
        const auto ampersand = rest.find('&');
        const std::string_view part = rest.substr(0, ampersand);
        // Moved on before the name is checked, so that the `continue` below cannot loop on the
        // same part.
        rest = ampersand == std::string_view::npos ? std::string_view() : rest.substr(ampersand + 1);
        const auto equals = part.find('=');
        const auto partName = percentDecoded(part.substr(0, equals));
        if (!partName || *partName != name) {
            continue;
        }
        return equals == std::string_view::npos ? std::optional<std::string>("") : percentDecoded(part.substr(equals + 1));
    }
    return std::nullopt;
}

// HTTP/1.0 closes unless asked to stay open, and HTTP/1.1 stays open unless asked to close.
// takeRequestLine lets no other version through.
bool HttpRequest::keepAlive() const
{
    if (version == "HTTP/1.0") {
        return headerHasToken("Connection", "keep-alive");
    }
    return !headerHasToken("Connection", "close");
}

HttpRequestReader::Outcome HttpRequestReader::feed(std::string_view bytes)
{
    return feed(std::as_bytes(std::span<const char>(bytes.data(), bytes.size())));
}

HttpRequestReader::Outcome HttpRequestReader::feed(std::span<const std::byte> bytes)
{
    // Once failed, the reader repeats the same error and looks at no further bytes, since the
    // start of a next request can no longer be told.
    if (failure) {
        Outcome outcome;
        outcome.status = Status::failed;
        outcome.error = *failure;
        return outcome;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = static_cast<char>(bytes[i]);
        // Counts the current byte too. After a complete request it tells the caller where the
        // bytes that belong to whatever follows begin.
        const std::size_t used = i + 1;
        // A carriage return may be the last byte of one call, so it is judged when the next byte
        // arrives, from what `head` remembers.
        if (!head.empty() && head.back() == '\r' && c != '\n') {
            return fail(400, "bare carriage return", used);
        }
        // Tested before the byte is stored, so `head` never grows beyond maxRequestHead however
        // much is sent.
        if (head.size() == maxRequestHead) {
            return fail(431, "request header fields too large", used);
        }
        head.push_back(c);
        if (c != '\n') {
            // The request line is checked as it arrives, so an overlong method or target is
            // refused without waiting for the line's end. The '\r' is left out because it would
            // count as a ninth character of the version.
            if (!haveRequestLine && c != '\r') {
                if (auto refused = checkRequestLineByte(c)) {
                    return fail(refused->status, std::move(refused->reason), used);
                }
            }
            continue;
        }
        if (head.size() < 2 || head[head.size() - 2] != '\r') {
            return fail(400, "bare line feed", used);
        }
        // The line without its "\r\n", as a view into `head`. For "GET / HTTP/1.1" it has 14
        // characters, and lineStart then moves to 16. The view must not be used after `head`
        // changes.
        const std::string_view line(head.data() + lineStart, head.size() - 2 - lineStart);
        lineStart = head.size();
        std::optional<HttpRefusal> refused;
        if (!haveRequestLine) {
            // Empty lines before a request are skipped, as clients may send one after a body.
            if (line.empty()) {
                // Skipped bytes stay in `head` and count toward maxRequestHead, so an endless run
                // of empty lines ends in a 431.
                continue;
            }
            refused = takeRequestLine(line);
        } else if (!line.empty()) {
            refused = takeHeaderLine(line);
        } else {
            refused = checkComplete();
            if (!refused) {
                Outcome outcome;
                outcome.status = Status::complete;
                // Moved out before reset, which empties `request` for the next one.
                outcome.request = std::move(request);
                outcome.used = used;
                reset();
                return outcome;
            }
        }
        if (refused) {
            return fail(refused->status, std::move(refused->reason), used);
        }
    }
    Outcome outcome;
    // All bytes were taken without reaching the end of a head; what was collected stays for the
    // next call.
    outcome.used = bytes.size();
    return outcome;
}

// requestLineSpaces tells which part is being read, 0 for the method, 1 for the target and 2 for
// the version, and partLength its length so far. A space with partLength 0 is a leading or doubled
// one and is refused, as is a third space.
std::optional<HttpRefusal> HttpRequestReader::checkRequestLineByte(char c)
{
    if (c == ' ') {
        if (partLength == 0 || ++requestLineSpaces > 2) {
            return refusal(400, "malformed request line");
        }
        partLength = 0;
        return std::nullopt;
    }
    ++partLength;
    switch (requestLineSpaces) {
    case 0:
        if (!isTokenChar(c)) {
            return refusal(400, "malformed request line");
        }
        // The 17th character of a method ends the request here with a 501, before the target is
        // even seen.
        if (partLength > maxMethodLength) {
            return refusal(501, "method not implemented");
        }
        break;
    case 1:
        if (partLength > maxRequestTarget) {
            return refusal(414, "request target too long");
        }
        break;
    default:
        if (partLength > versionLength) {
            return refusal(400, "malformed request line");
        }
        break;
    }
    return std::nullopt;
}

// The line's shape is judged before its content, which decides the status: "GET / HTTP/2.0" is
// well formed and gets 505, while "GET / HTTP/2" gets 400. The request is filled in only after
// every check has passed.
std::optional<HttpRefusal> HttpRequestReader::takeRequestLine(std::string_view line)
{
    const auto firstSpace = line.find(' ');
    // When there is no first space, its npos is carried over, so one test of secondSpace covers
    // both.
    const auto secondSpace = firstSpace == std::string_view::npos ? firstSpace : line.find(' ', firstSpace + 1);
    if (secondSpace == std::string_view::npos || line.find(' ', secondSpace + 1) != std::string_view::npos) {
        return refusal(400, "malformed request line");
    }
    const std::string_view method = line.substr(0, firstSpace);
    const std::string_view target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    const std::string_view version = line.substr(secondSpace + 1);
    const bool versionWellFormed = version.size() == versionLength && version.starts_with(versionPrefix) &&
                                   isDigit(version[5]) && version[6] == '.' && isDigit(version[7]);
    if (!isToken(method) || target.empty() || !versionWellFormed) {
        return refusal(400, "malformed request line");
    }
    if (target.size() > maxRequestTarget) {
        return refusal(414, "request target too long");
    }
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        return refusal(505, "HTTP version not supported");
    }
    if (method != "GET" && method != "HEAD") {
        return refusal(501, "method not implemented");
    }
    // Only targets that start with a path are taken; "*" and absolute URLs are refused.
    if (target.front() != '/' || !std::all_of(target.begin(), target.end(), isTargetChar)) {
        return refusal(400, "malformed request target");
    }
    request.method = method;
    request.target = target;
    request.version = version;
    haveRequestLine = true;
    return std::nullopt;
}

// Expects a line that is not empty, since it reads the first character; feed sends empty lines
// elsewhere. The first colon splits the line, so "Host: box:8443" keeps "box:8443" as its value.
std::optional<HttpRefusal> HttpRequestReader::takeHeaderLine(std::string_view line)
{
    // A line that starts with whitespace continues the one before (obsolete line folding).
    if (isWhitespace(line.front())) {
        return refusal(400, "folded header line");
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) {
        return refusal(400, "malformed header field");
    }
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (!std::all_of(value.begin(), value.end(), isFieldValueChar)) {
        return refusal(400, "malformed header field");
    }
    // Tested before the field is added, so the request never holds more than maxRequestHeaders
    // fields.
    if (request.headers.size() == maxRequestHeaders) {
        return refusal(431, "too many header fields");
    }
    request.headers.emplace_back(line.substr(0, colon), value);
    return std::nullopt;
}

std::optional<HttpRefusal> HttpRequestReader::checkComplete() const
{
    const std::size_t hosts = request.headerCount("Host");
    // HTTP/1.0 did not require a Host, so there it may be missing; a repeated one is refused in
    // both versions, as it would be unclear which counts.
    if (hosts > 1 || (hosts == 0 && request.version == "HTTP/1.1")) {
        return refusal(400, "one Host field is required");
    }
    if (request.headerCount("Transfer-Encoding") > 0) {
        return refusal(501, "transfer codings not implemented");
    }
    // Every Content-Length is checked, not just the first, so a second field cannot announce a
    // body unnoticed. A length of 0 is accepted because no bytes follow it.
    for (const auto& [name, value] : request.headers) {
        if (!equalsIgnoringCase(name, "Content-Length")) {
            continue;
        }
        std::size_t length = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
        // from_chars stops at the first character that is no digit, so "12abc" leaves `end` short
        // of the value's end and is refused. A number too large for size_t sets `error`.
        if (value.empty() || !isDigit(value.front()) || error != std::errc() || end != value.data() + value.size()) {
            return refusal(400, "malformed Content-Length");
        }
        if (length > 0) {
            return refusal(400, "request bodies are not accepted");
        }
    }
    return std::nullopt;
}

// Remembers the failure for later calls and gives back the memory of `head`, which a failed reader
// no longer needs. `reason` is taken by value, so clearing the head and request cannot affect it.
HttpRequestReader::Outcome HttpRequestReader::fail(int status, std::string reason, std::size_t used)
{
    failure = refusal(status, std::move(reason));
    head.clear();
    head.shrink_to_fit();
    request = {};
    Outcome outcome;
    outcome.status = Status::failed;
    outcome.error = *failure;
    outcome.used = used;
    return outcome;
}

// Every field that describes the position in a head goes back to its start together; a leftover
// space count would make the next request line look malformed.
void HttpRequestReader::reset()
{
    head.clear();
    lineStart = 0;
    haveRequestLine = false;
    requestLineSpaces = 0;
    partLength = 0;
    request = {};
}

// Drops a Content-Length given in `headers` and writes one from the body's real size, so the two
// cannot disagree; a five-byte body gets "Content-Length: 5". A 304 gets neither a length nor a
// body.
std::string httpResponse(int status, std::string_view reason, const HttpHeaders& headers, std::string_view body)
{
    // Informational answers and 204 carry no body and may not announce one.
    const bool mayHaveBody = status >= 200 && status != 204 && status != 304;
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + oneLine(reason) + "\r\n";
    for (const auto& [name, value] : headers) {
        if (equalsIgnoringCase(name, "Content-Length")) {
            continue;
        }
        // Line breaks are taken out of names and values, so that a value cannot start a header
        // line of its own or end the head early.
        out += oneLine(name) + ": " + oneLine(value) + "\r\n";
    }
    if (mayHaveBody) {
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    out += "\r\n";
    if (mayHaveBody) {
        out += body;
    }
    return out;
}

} // namespace tarn
