/*
 * Feeds request text to HttpRequestReader, whole, in pieces or unfinished, and checks whether it
 * completes, wants more or fails with a status and a reason. A reader keeps its state between
 * feeds: after a complete request it can read the next one, while after a refusal it stays failed.
 * Its outcome also says how many bytes it used, from which the caller finds where the next data
 * starts. Other tests build an HttpRequest by hand to check its query and keep-alive rules, and
 * compare the exact text of httpResponse.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/web/http_request.h"

namespace tarn {
namespace {

using Status = HttpRequestReader::Status;

// Holds seven fields; the blanks around the User-Agent value are there to be trimmed.
const std::string upgradeRequest = "GET /ws?t=abc&id=page-1 HTTP/1.1\r\n"
                                   "Host: tarn.local:8443\r\n"
                                   "Connection: Upgrade\r\n"
                                   "Upgrade: websocket\r\n"
                                   "Origin: https://tarn.local:8443\r\n"
                                   "User-Agent:   Mozilla/5.0 (X11; Linux x86_64)  \t\r\n"
                                   "Sec-WebSocket-Version: 13\r\n"
                                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                   "\r\n";

HttpRequestReader::Outcome readWhole(std::string_view text)
{
    HttpRequestReader reader;
    return reader.feed(text);
}

// Feeds `text` in pieces of `size` bytes until the reader decides; the bytes it used are summed.
HttpRequestReader::Outcome readInPieces(std::string_view text, std::size_t size, std::size_t& used)
{
    // `size` must not be 0, or the loop would never advance. It moves on by `size` whatever the
    // reader used, so bytes left unused are not offered again and would show up as a short `used`.
    HttpRequestReader reader;
    used = 0;
    for (std::size_t at = 0; at < text.size(); at += size) {
        auto outcome = reader.feed(text.substr(at, size));
        used += outcome.used;
        if (outcome.status != Status::needMore) {
            return outcome;
        }
    }
    // Reached only when the text ran out while the reader still wanted more.
    return {};
}

std::string requestWith(std::string_view fields)
{
    // Each field in `fields` brings its own CRLF; the last one here ends the head. Host is already
    // present, so passing another makes a duplicate.
    return "GET / HTTP/1.1\r\nHost: a\r\n" + std::string(fields) + "\r\n";
}

TEST(HttpRequestReaderTest, ReadsARequestAndItsFieldsInOrder)
{
    auto outcome = readWhole(upgradeRequest);
    ASSERT_EQ(outcome.status, Status::complete) << outcome.error.reason;
    const HttpRequest& request = *outcome.request;
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/ws?t=abc&id=page-1");
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_EQ(request.path(), "/ws");
    ASSERT_EQ(request.headers.size(), 7u);
    EXPECT_EQ(request.headers[0], (std::pair<std::string, std::string>("Host", "tarn.local:8443")));
    EXPECT_EQ(request.headers[6].first, "Sec-WebSocket-Key");
    // Names match in any case, and the value comes back without its surrounding blanks.
    EXPECT_EQ(request.header("user-agent"), "Mozilla/5.0 (X11; Linux x86_64)");
    EXPECT_EQ(request.header("SEC-WEBSOCKET-VERSION"), "13");
    EXPECT_EQ(request.header("Cookie"), std::nullopt);
    EXPECT_TRUE(request.headerHasToken("connection", "upgrade"));
    EXPECT_EQ(outcome.used, upgradeRequest.size());
}

TEST(HttpRequestReaderTest, DecodesQueryParameters)
{
    struct Case {
        std::string target;
        std::string name;
        std::optional<std::string> value;
    };
    // A plain + becomes a space while %2B becomes a plus, so a%2Bb+c%20d reads as "a+b c d". Names
    // are decoded too, and the first of two equal names wins. A parameter without a value gives an
    // empty string, but a broken escape gives nullopt, just like a missing name. The %00 case
    // needs an explicit length of 2, or the expected string would end at its zero byte.
    const Case cases[] = {
        {"/ws?t=abc&id=p1", "t", "abc"},
        {"/ws?t=abc&id=p1", "id", "p1"},
        {"/ws?t=a%2Bb+c%20d", "t", "a+b c d"},
        {"/ws?t=%7e%7E", "t", "~~"},
        {"/ws?t=%00x", "t", std::string("\0x", 2)},
        {"/ws?%74=named", "t", "named"},
        {"/ws?x=1&t=", "t", ""},
        {"/ws?t", "t", ""},
        {"/ws?t=1&t=2", "t", "1"},
        {"/ws?tt=1&t2=2", "t", std::nullopt},
        {"/ws", "t", std::nullopt},
        {"/ws?t=%zz", "t", std::nullopt},
        {"/ws?t=%4", "t", std::nullopt},
        {"/ws?t=abc%", "t", std::nullopt},
        {"/ws?&&t=ok&", "t", "ok"},
    };
    for (const Case& c : cases) {
        HttpRequest request{"GET", c.target, "HTTP/1.1", {}};
        EXPECT_EQ(request.query(c.name), c.value) << c.target << " " << c.name;
        EXPECT_EQ(request.path(), "/ws") << c.target;
    }
}

TEST(HttpRequestReaderTest, ReadsTheSameRequestHoweverItIsCut)
{
    const auto whole = readWhole(upgradeRequest);
    ASSERT_EQ(whole.status, Status::complete);
    // Pieces of one byte split every CRLF, so the reader has to remember a half-seen line end
    // between feeds.
    for (std::size_t size : {1u, 2u, 7u, 64u}) {
        std::size_t used = 0;
        auto outcome = readInPieces(upgradeRequest, size, used);
        ASSERT_EQ(outcome.status, Status::complete) << size;
        EXPECT_EQ(outcome.request->target, whole.request->target) << size;
        EXPECT_EQ(outcome.request->headers, whole.request->headers) << size;
        EXPECT_EQ(used, upgradeRequest.size()) << size;
    }
}

TEST(HttpRequestReaderTest, LeavesWhatFollowsARequestForTheNext)
{
    const std::string second = "HEAD /app.js HTTP/1.0\r\n\r\n";
    // None of these six bytes is zero, so the string takes the whole literal.
    const std::string frame = "\x82\x80\x01\x02\x03\x04";
    const std::string stream = upgradeRequest + second + frame;
    HttpRequestReader reader;
    auto first = reader.feed(stream);
    ASSERT_EQ(first.status, Status::complete);
    EXPECT_EQ(first.used, upgradeRequest.size());
    // The caller passes the unused rest again; the reader must not have kept it, or the second
    // request would be read twice.
    auto next = reader.feed(std::string_view(stream).substr(first.used));
    ASSERT_EQ(next.status, Status::complete) << next.error.reason;
    EXPECT_EQ(next.request->method, "HEAD");
    EXPECT_EQ(next.request->path(), "/app.js");
    EXPECT_EQ(next.used, second.size());
    EXPECT_EQ(stream.substr(first.used + next.used), frame);
}

TEST(HttpRequestReaderTest, AcceptsWhatHttpAllows)
{
    // Bytes above 0x7F and tabs are accepted inside a field value, though the refusals below
    // include such bytes in a target. A Content-Length of 0 announces no body and passes.
    const std::string cases[] = {
        "\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", // an empty line before the request
        "GET / HTTP/1.0\r\n\r\n", // HTTP/1.0 needs no Host
        requestWith("Content-Length: 0\r\n"),
        requestWith("X-Empty:\r\n"),
        requestWith("User-Agent: caf\xC3\xA9\r\n"),
        requestWith("X:\tvalue with\ttabs \r\n"),
        "GET /a/b.js?x=%41&y=~!$'()*,;:@ HTTP/1.1\r\nHost: a\r\n\r\n",
    };
    for (const std::string& text : cases) {
        auto outcome = readWhole(text);
        EXPECT_EQ(outcome.status, Status::complete) << text << outcome.error.reason;
    }
}

TEST(HttpRequestReaderTest, RefusesBadRequestsWithTheirStatus)
{
    struct Case {
        std::string text;
        int status;
    };
    // A well-formed but unsupported method gives 501, and lower-case get is one, since methods are
    // case-sensitive; a method with a character no token may hold gives 400. Versions split
    // likewise: HTTP/1.2 has the right form and gives 505, HTTP/1.10 does not and gives 400.
    // HTTP/1.1 needs exactly one Host, and every line must end in CRLF. The field with a zero byte
    // passes its length, 8, so that the text does not stop there.
    const Case cases[] = {
        {"POST / HTTP/1.1\r\nHost: a\r\n\r\n", 501},
        {"get / HTTP/1.1\r\nHost: a\r\n\r\n", 501},
        {"OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n", 501},
        {"GET / HTTP/2.0\r\nHost: a\r\n\r\n", 505},
        {"GET / HTTP/1.2\r\nHost: a\r\n\r\n", 505},
        {"GET / HTTP/0.9\r\n\r\n", 505},
        {"GET / http/1.1\r\nHost: a\r\n\r\n", 400},
        {"GET / HTTP/1.10\r\nHost: a\r\n\r\n", 400},
        {"GET /\r\nHost: a\r\n\r\n", 400},
        {"GET  / HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"GET / HTTP/1.1 \r\nHost: a\r\n\r\n", 400},
        {"G(T / HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"GET /a\x01 HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"GET /\xC3\xA9 HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"GET /#top HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"GET http://a/ HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\n\r\n", 400},
        {requestWith("Host: b\r\n"), 400},
        {requestWith("X: a\r\n folded\r\n"), 400},
        {requestWith("X: a\r\n\tfolded\r\n"), 400},
        {requestWith("Bad Name: x\r\n"), 400},
        {requestWith("Name : x\r\n"), 400},
        {requestWith("NoColon\r\n"), 400},
        {requestWith(": x\r\n"), 400},
        {requestWith(std::string("X: a\0b\r\n", 8)), 400},
        {requestWith("X: a\x7F\r\n"), 400},
        {"GET / HTTP/1.1\rHost: a\r\n\r\n", 400},
        {requestWith("X: a\rb\r\n"), 400},
        {"GET / HTTP/1.1\nHost: a\n\n", 400},
        {requestWith("X: a\n"), 400},
        {requestWith("Content-Length: 5\r\n"), 400},
        {requestWith("Content-Length: x\r\n"), 400},
        {requestWith("Content-Length: +0\r\n"), 400},
        {requestWith("Content-Length: 99999999999999999999999\r\n"), 400},
        {requestWith("Transfer-Encoding: chunked\r\n"), 501},
    };
    for (const Case& c : cases) {
        auto outcome = readWhole(c.text);
        EXPECT_EQ(outcome.status, Status::failed) << c.text;
        EXPECT_EQ(outcome.error.status, c.status) << c.text << ": " << outcome.error.reason;
        EXPECT_FALSE(outcome.error.reason.empty());
        EXPECT_LE(outcome.used, c.text.size());
    }
}

// A request of exactly `size` head bytes: one field padded to fill it.
std::string headOfSize(std::size_t size)
{
    const std::string start = "GET / HTTP/1.1\r\nHost: a\r\nX-Pad: ";
    const std::string end = "\r\n\r\n";
    // `size` must be at least 36, the 32 bytes of `start` and 4 of `end`, or the unsigned
    // subtraction wraps. A size of 100 gets 64 bytes of padding.
    return start + std::string(size - start.size() - end.size(), 'p') + end;
}

std::string requestWithFields(std::size_t count)
{
    std::string fields;
    // A count of 3 gives Host, X-1 and X-2.
    for (std::size_t i = 1; i < count; ++i) { // Host is one of them
        fields += "X-" + std::to_string(i) + ": v\r\n";
    }
    return requestWith(fields);
}

TEST(HttpRequestReaderTest, TakesEachLimitExactlyAndRefusesOneMore)
{
    struct Case {
        std::string atLimit;
        std::string pastLimit;
        int status;
    };
    // The slash counts towards the target, so maxRequestTarget - 1 letters reach the limit
    // exactly. The first and last accepted texts must also fit into maxRequestHead, which matters
    // when one of the limits is changed.
    const Case cases[] = {
        {"GET /" + std::string(maxRequestTarget - 1, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n",
         "GET /" + std::string(maxRequestTarget, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n", 414},
        {headOfSize(maxRequestHead), headOfSize(maxRequestHead + 1), 431},
        {requestWithFields(maxRequestHeaders), requestWithFields(maxRequestHeaders + 1), 431},
    };
    for (const Case& c : cases) {
        auto accepted = readWhole(c.atLimit);
        EXPECT_EQ(accepted.status, Status::complete) << c.status << ": " << accepted.error.reason;
        auto refused = readWhole(c.pastLimit);
        EXPECT_EQ(refused.status, Status::failed) << c.status;
        EXPECT_EQ(refused.error.status, c.status);
    }
}

TEST(HttpRequestReaderTest, RefusesAnOverlongRequestBeforeItEnds)
{
    struct Case {
        std::string start; // never finished: the refusal must not wait for the rest
        int status;
    };
    // None of these has the line end or blank line that would finish it. The first target is one
    // character too long with its slash, and the version in the last is already malformed without
    // a CRLF.
    const Case cases[] = {
        {"GET /" + std::string(maxRequestTarget, 'a'), 414},
        {"GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(maxRequestHead, 'p'), 431},
        {std::string(17, 'M'), 501},
        {"GET / HTTP/1.1.1", 400},
    };
    for (const Case& c : cases) {
        HttpRequestReader reader;
        auto outcome = reader.feed(c.start);
        EXPECT_EQ(outcome.status, Status::failed) << c.status;
        EXPECT_EQ(outcome.error.status, c.status);
        EXPECT_LE(reader.bufferedSize(), maxRequestHead);
    }
}

TEST(HttpRequestReaderTest, StaysFailedAfterARefusal)
{
    HttpRequestReader reader;
    ASSERT_EQ(reader.feed("BREW / HTTP/1.1\r\n").status, Status::failed);
    // A valid request cannot revive the reader: it repeats the first status, uses nothing and
    // buffers nothing, so reading on takes a new reader.
    auto next = reader.feed(upgradeRequest);
    EXPECT_EQ(next.status, Status::failed);
    EXPECT_EQ(next.error.status, 501);
    EXPECT_EQ(next.used, 0u);
    EXPECT_EQ(reader.bufferedSize(), 0u);
}

TEST(HttpRequestReaderTest, KeepsTheConnectionAsTheVersionAndConnectionFieldSay)
{
    struct Case {
        std::string version;
        std::string connection;
        bool keepAlive;
    };
    // HTTP/1.1 stays open unless told to close, and HTTP/1.0 closes unless told to stay. Close
    // wins when both tokens are present, whatever their case.
    const Case cases[] = {
        {"HTTP/1.1", "", true},
        {"HTTP/1.1", "close", false},
        {"HTTP/1.1", "Keep-Alive, Close", false},
        {"HTTP/1.0", "", false},
        {"HTTP/1.0", "keep-alive", true},
    };
    for (const Case& c : cases) {
        HttpRequest request{"GET", "/", c.version, {}};
        // An empty string stands for no Connection field at all, which tests the version's
        // default.
        if (!c.connection.empty()) {
            request.headers.emplace_back("Connection", c.connection);
        }
        EXPECT_EQ(request.keepAlive(), c.keepAlive) << c.version << " " << c.connection;
    }
}

TEST(HttpResponseTest, WritesTheStatusFieldsAndLengthOfTheBody)
{
    // The caller's Content-Length of 99 is replaced by the body's real length, 2.
    EXPECT_EQ(httpResponse(200, "OK", {{"Content-Type", "text/plain"}, {"Content-Length", "99"}}, "hi"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi");
    EXPECT_EQ(httpResponse(404, "Not Found", {}, ""), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    // Informational answers and 204 may not announce a body.
    EXPECT_EQ(httpResponse(101, "Switching Protocols", {{"Upgrade", "websocket"}}, ""),
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n");
    // The body "x" is dropped together with the length.
    EXPECT_EQ(httpResponse(204, "No Content", {}, "x"), "HTTP/1.1 204 No Content\r\n\r\n");
}

TEST(HttpResponseTest, NoTextAddsLinesOfItsOwn)
{
    // CR and LF are removed from the reason, the names and the values, and the rest is joined:
    // "Bad\r\nX: y" becomes "BadX: y", and the Set-Cookie text stays inside the value of A.
    EXPECT_EQ(httpResponse(400, "Bad\r\nX: y", {{"A\n", "b\r\nSet-Cookie: c"}}, ""),
              "HTTP/1.1 400 BadX: y\r\nA: bSet-Cookie: c\r\nContent-Length: 0\r\n\r\n");
}

} // namespace
} // namespace tarn
