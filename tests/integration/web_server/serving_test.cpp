// The receiver page over HTTPS: what is served, with which headers, what is refused, and how the
// server copes with clients that do not speak HTTP or TLS.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <filesystem>
#include <string>

#include "integration/web_server/web_server_fixture.h"

namespace tarn::test {
namespace {

// The folder is fixed when the test is compiled, and the files in it are read afresh for each
// comparison with what the server sent.
const std::filesystem::path pageFolder = TARN_PAGE_DIR;

// Builds a request head up to and including the blank line. `extra` must be whole field lines that
// each end in CRLF, since the last CRLF added here is what makes the blank line; a body is for the
// caller to append. request("GET", "/", "h") gives "GET / HTTP/1.1", "Host: h" and an empty line.
std::string request(std::string_view method, std::string_view target, std::string_view host,
                    std::string_view extra = "")
{
    return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) + "\r\n" +
           std::string(extra) + "\r\n";
}

// Whether `body` is the page file `name` byte for byte (without printing either when not).
::testing::AssertionResult isPageFile(const std::string& body, const std::string& name)
{
    const std::string file = readFile(pageFolder / name);
    if (body == file) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "a body of " << body.size() << " bytes is not " << name << " ("
                                         << file.size() << " bytes)";
}

// Looks for two directives inside the policy, so others may be added to it, but wants the other
// three fields to match exactly. A missing field fails as well: the policy becomes an empty text
// in which nothing is found, and an empty optional equals no value.
void expectSecurityHeaders(const HttpAnswer& answer)
{
    const auto policy = answer.field("Content-Security-Policy").value_or("");
    EXPECT_NE(policy.find("default-src 'self'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
    EXPECT_EQ(answer.field("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(answer.field("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(answer.field("Cache-Control"), "no-cache");
}

// For tests that want the server started with the fixture's defaults. A test that needs other
// options derives from WebServerTest and calls start() itself, as the plain loopback one does.
class ServingTest : public WebServerTest {
protected:
    void SetUp() override
    {
        WebServerTest::SetUp();
        start();
    }
};

TEST_F(ServingTest, ServesThePageFilesAsTheyAreWithTheirTypesAndSecurityHeaders)
{
    struct Case {
        std::string target;
        std::string file;
        std::string type;
    };
    // "/" and "/index.html" name the same file, and a query after the path does not change which
    // file is served.
    const Case cases[] = {
        {"/", "index.html", "text/html; charset=utf-8"},
        {"/index.html", "index.html", "text/html; charset=utf-8"},
        {"/?from=qr", "index.html", "text/html; charset=utf-8"},
        {"/receiver.js", "receiver.js", "text/javascript; charset=utf-8"},
        {"/receiver.css", "receiver.css", "text/css; charset=utf-8"},
        {"/icon.svg", "icon.svg", "image/svg+xml"},
    };
    auto client = connect();
    ASSERT_TRUE(client);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const auto answer = client->get(c.target);
        ASSERT_TRUE(answer) << client->lastError();
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->field("Content-Type"), c.type);
        EXPECT_TRUE(isPageFile(answer->body, c.file));
        expectSecurityHeaders(*answer);
    }
}

TEST_F(ServingTest, HeadAnswersWithGetsHeadAndNoBody)
{
    auto client = connect();
    ASSERT_TRUE(client);
    for (const std::string target : {"/", "/receiver.js", "/missing"}) {
        SCOPED_TRACE(target);
        // The `true` tells the client to expect no body, although Content-Length names the size of
        // one; without it the client would wait for bytes that do not come.
        const auto head = client->exchange(request("HEAD", target, client->hostField()), true);
        ASSERT_TRUE(head) << client->lastError();
        const auto get = client->exchange(request("GET", target, client->hostField()));
        ASSERT_TRUE(get) << client->lastError();
        // Had the HEAD carried a body, the GET's answer would have begun inside it.
        EXPECT_EQ(head->head, get->head);
        // The heads were compared as whole texts, so a field that differs from one answer to the
        // next, such as a Date, would break this test. With them equal, checking the GET's length
        // covers the HEAD's too.
        EXPECT_EQ(get->field("Content-Length"), std::to_string(get->body.size()));
    }
}

TEST_F(ServingTest, RefusesWhatItDoesNotServeAndClosesAfterAnError)
{
    const std::string host = "127.0.0.1:" + std::to_string(address.port);
    struct Case {
        std::string name;
        std::string bytes;
        int status;
    };
    // The targets go out just as written, since the client does not resolve dot-dot or decode
    // anything as a browser might. The bytes that are not HTTP contain zeros, so that string is
    // given its length of 11; without it the text would stop at the first zero.
    const Case cases[] = {
        {"an unknown path", request("GET", "/secrets.txt", host), 404},
        {"a dot-dot path", request("GET", "/../etc/passwd", host), 404},
        {"an encoded dot-dot path", request("GET", "/%2e%2e/%2e%2e/etc/passwd", host), 404},
        {"a double slash", request("GET", "//etc/passwd", host), 404},
        {"dot-dot after a file", request("GET", "/index.html/..", host), 404},
        {"an encoded slash", request("GET", "/..%2findex.html", host), 404},
        {"a backslash", request("GET", "/..\\index.html", host), 404},
        {"the build's own files", request("GET", "/CMakeLists.txt", host), 404},
        {"a POST", request("POST", "/", host, "Content-Length: 0\r\n"), 501},
        {"a PUT", request("PUT", "/index.html", host, "Content-Length: 0\r\n"), 501},
        {"a body", request("GET", "/", host, "Content-Length: 5\r\n") + "hello", 400},
        {"a chunked body", request("GET", "/", host, "Transfer-Encoding: chunked\r\n") + "0\r\n\r\n", 501},
        {"no Host field", "GET / HTTP/1.1\r\n\r\n", 400},
        {"an absolute target", request("GET", "https://127.0.0.1/", host), 400},
        {"HTTP/2", "GET / HTTP/2.0\r\nHost: " + host + "\r\n\r\n", 505},
        {"a target too long", request("GET", "/" + std::string(3000, 'a'), host), 414},
        {"a head too long", request("GET", "/", host, "X-Filler: " + std::string(9000, 'a') + "\r\n"), 431},
        {"too many fields", request("GET", "/", host, [] {
             // Seventy fields of 14 or 15 bytes come to 1040 bytes, far less than the 9000 of the
             // case before, so it is their number that earns the 431 and not their size.
             std::string fields;
             for (int i = 0; i < 70; ++i) {
                 fields += "X-Field-" + std::to_string(i) + ": x\r\n";
             }
             return fields;
         }()), 431},
        {"bare line feeds", "GET / HTTP/1.1\nHost: " + host + "\n\n", 400},
        // A TLS ClientHello's first bytes, as a client that took the port for plain HTTP's would send.
        {"not HTTP at all", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n", 400},
        {"a WebSocket path without an upgrade", request("GET", "/ws?t=x&id=y", host), 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a connection of its own, because most of these answers end the one they
        // came on.
        auto client = connect();
        ASSERT_TRUE(client);
        const auto answer = client->exchange(c.bytes);
        ASSERT_TRUE(answer) << client->lastError();
        EXPECT_EQ(answer->status, c.status) << answer->head;
        expectSecurityHeaders(*answer);
        // A 404 is left out because it does not end the connection, which the keep-alive test
        // relies on. Every other status in the table must both announce the close and carry it
        // out.
        if (answer->status >= 400 && answer->status != 404) {
            EXPECT_EQ(answer->field("Connection"), "close");
            EXPECT_TRUE(client->waitForEnd()) << "the connection stayed open after " << answer->status;
        }
    }
    EXPECT_TRUE(servedWithin(5s));
}

TEST_F(ServingTest, KeepsTheConnectionForRequestsInARowUntilOneAsksToClose)
{
    auto client = connect();
    ASSERT_TRUE(client);
    // The missing page stands between two that exist, so the request after it proves that a 404
    // leaves the connection usable.
    for (const std::string target : {"/", "/receiver.js", "/missing", "/receiver.css"}) {
        SCOPED_TRACE(target);
        const auto answer = client->get(target);
        ASSERT_TRUE(answer) << client->lastError();
        EXPECT_EQ(answer->status, target == "/missing" ? 404 : 200);
        EXPECT_EQ(answer->field("Connection"), "keep-alive");
    }
    const auto last = client->get("/", false);
    ASSERT_TRUE(last) << client->lastError();
    EXPECT_EQ(last->status, 200);
    EXPECT_EQ(last->field("Connection"), "close");
    EXPECT_TRUE(client->waitForEnd());

    // HTTP/1.0 closes unless asked not to.
    auto old = connect();
    ASSERT_TRUE(old);
    // There is no Host field here, which HTTP/1.0 allows, while the same omission under HTTP/1.1
    // gets a 400. The status line must still begin with HTTP/1.1, as readAnswer() takes nothing
    // else.
    const auto answer = old->exchange("GET / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(answer) << old->lastError();
    EXPECT_EQ(answer->status, 200);
    EXPECT_TRUE(old->waitForEnd());
}

TEST_F(ServingTest, AnswersRequestsSentTogetherInOneWrite)
{
    auto client = connect();
    ASSERT_TRUE(client);
    const std::string host = client->hostField();
    // One write lets the second request reach the server together with the first, so the server
    // must keep what it read past the first head. readAnswer() does the same on this side: it
    // leaves the second answer's bytes for the next call.
    ASSERT_TRUE(client->write(request("GET", "/", host) + request("GET", "/receiver.js", host)));
    const auto first = client->readAnswer();
    ASSERT_TRUE(first) << client->lastError();
    EXPECT_TRUE(isPageFile(first->body, "index.html"));
    const auto second = client->readAnswer();
    ASSERT_TRUE(second) << "the second request was not answered: " << client->lastError();
    EXPECT_TRUE(isPageFile(second->body, "receiver.js"));
}

TEST_F(ServingTest, PresentsTheCertificateItReportsOverTls12And13Only)
{
    struct Case {
        const char* name;
        int minVersion;
        int maxVersion;
        const char* version; // nullptr: refused
    };
    // The lowest and highest version are the same in each case, so the client offers exactly one
    // and the server cannot settle on another.
    const Case cases[] = {
        {"TLS 1.3", TLS1_3_VERSION, TLS1_3_VERSION, "TLSv1.3"},
        {"TLS 1.2", TLS1_2_VERSION, TLS1_2_VERSION, "TLSv1.2"},
        {"TLS 1.1", TLS1_1_VERSION, TLS1_1_VERSION, nullptr},
        {"TLS 1.0", TLS1_VERSION, TLS1_VERSION, nullptr},
    };
    // peerFingerprint() returns an empty text when there is no certificate, so an empty
    // fingerprint on the server's side could match it and prove nothing.
    ASSERT_FALSE(address.fingerprint.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = WebClient::connect(address.port, {.minTlsVersion = c.minVersion, .maxTlsVersion = c.maxVersion});
        if (!c.version) {
            // The message is evaluated only when the expectation fails, which is just when there
            // is a client to dereference.
            EXPECT_FALSE(client) << "the server took " << (*client)->tlsVersion();
            continue;
        }
        ASSERT_TRUE(client) << client.error();
        EXPECT_EQ((*client)->tlsVersion(), c.version);
        EXPECT_EQ((*client)->peerFingerprint(), address.fingerprint);
        const auto answer = (*client)->get("/");
        ASSERT_TRUE(answer) << (*client)->lastError();
        EXPECT_EQ(answer->status, 200);
    }
}

TEST_F(ServingTest, PlainHttpOnTheTlsPortGetsNoPageAndTheServerGoesOn)
{
    auto plain = connect({.transport = WebClient::Transport::plain});
    ASSERT_TRUE(plain);
    ASSERT_TRUE(plain->write(request("GET", "/", plain->hostField())));
    // Waiting for the end comes before the two searches because it reads on until the server
    // closes, so they look through all that was sent.
    EXPECT_TRUE(plain->waitForEnd()) << "the server kept a client that does not speak TLS";
    EXPECT_EQ(plain->unread().find("<html"), std::string::npos);
    EXPECT_EQ(plain->unread().find("HTTP/1.1 200"), std::string::npos);
    EXPECT_TRUE(servedWithin(5s));
}

// Built on WebServerTest and not ServingTest, whose SetUp() would already have started a server
// with the default options.
TEST_F(WebServerTest, PlainLoopbackServesThePageAndItsWebSocketOverHttp)
{
    const auto started = start({.plainLoopback = true});
    EXPECT_EQ(started.urls, std::vector<std::string>{"http://127.0.0.1:" + std::to_string(started.port) + "/"});
    ASSERT_EQ(started.pairingUrls.size(), 1u);
    // The token stands after the #, in the part of a URL that a browser keeps to itself and does
    // not send in its request.
    EXPECT_EQ(started.pairingUrls.front(), started.urls.front() + "#t=" + token);

    auto client = connect();
    ASSERT_TRUE(client);
    const auto answer = client->get("/");
    ASSERT_TRUE(answer) << client->lastError();
    EXPECT_EQ(answer->status, 200);
    EXPECT_TRUE(isPageFile(answer->body, "index.html"));

    // A page served over http: has an http: origin; an https: one is another origin.
    auto foreign = connect();
    ASSERT_TRUE(foreign);
    // Host and port are the server's own and only the scheme differs, so the 403 shows that the
    // scheme is compared too.
    const auto refused = foreign->upgrade({.token = token, .origin = "https://127.0.0.1:" + std::to_string(started.port)});
    ASSERT_TRUE(refused) << foreign->lastError();
    EXPECT_EQ(refused->status, 403);

    // The wait is set up before the page opens, so its arrival cannot be missed. The message sent
    // afterwards shows that the connection handed over is really this page's.
    auto wait = awaitPage("plain-page");
    auto page = openPage("plain-page");
    ASSERT_TRUE(page);
    auto connection = wait.connection();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(page->sendMessage(wireMessage("hello")));
    EXPECT_EQ(receiveMessage(*connection), "hello");
}

} // namespace
} // namespace tarn::test
