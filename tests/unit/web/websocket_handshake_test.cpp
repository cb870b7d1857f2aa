/*
 * Tests the HTTP side of opening a WebSocket. checkWebSocketUpgrade() turns a request into either
 * an accept value or an error with a status, a reason and headers, and webSocketAcceptResponse()
 * writes the 101 answer from the former. The refusal tests start from the valid request of
 * browserUpgrade() and spoil one thing, so the refusal can be put down to that. sameOrigin() is
 * tested apart, on plain strings.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/linux/web/websocket_handshake.h"

namespace tarn {
namespace {

// What Chromium sends to open the page's socket.
HttpRequest browserUpgrade()
{
    // The key is the protocol's own example, so the accept value is known in advance. The offer of
    // compression is there to show that the answer does not take it up.
    return HttpRequest{"GET",
                       "/ws?t=abc&id=p1",
                       "HTTP/1.1",
                       {{"Host", "tarn.local:8443"},
                        {"Connection", "Upgrade"},
                        {"Pragma", "no-cache"},
                        {"Upgrade", "websocket"},
                        {"Origin", "https://tarn.local:8443"},
                        {"Sec-WebSocket-Version", "13"},
                        {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                        {"Sec-WebSocket-Extensions", "permessage-deflate; client_max_window_bits"}}};
}

void setField(HttpRequest& request, const std::string& name, std::optional<std::string> value)
{
    // Removes each field of that name in whatever case, so a new value replaces the old and never
    // stands beside it. With no value the field is simply gone.
    std::erase_if(request.headers, [&](const auto& field) { return equalsIgnoringCase(field.first, name); });
    if (value) {
        request.headers.emplace_back(name, *value);
    }
}

TEST(WebSocketHandshakeTest, AcceptValueOfTheProtocolsOwnExample)
{
    // The value is the base64 of a SHA-1 over the key's text and a fixed string of the protocol.
    // The key is not decoded for it.
    EXPECT_EQ(webSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketHandshakeTest, AnswersABrowsersUpgradeWithoutExtensions)
{
    auto upgrade = checkWebSocketUpgrade(browserUpgrade());
    // Stops the test on a refusal, since the lines below dereference the result.
    ASSERT_TRUE(upgrade.has_value()) << upgrade.error().reason;
    EXPECT_EQ(upgrade->accept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // Compared to the last byte, including the empty line that ends the headers. No extension is
    // named, so the client may not send compressed frames, whose reserved bit WebSocketReader
    // refuses.
    EXPECT_EQ(webSocketAcceptResponse(*upgrade), "HTTP/1.1 101 Switching Protocols\r\n"
                                                 "Upgrade: websocket\r\n"
                                                 "Connection: Upgrade\r\n"
                                                 "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
                                                 "\r\n");
}

TEST(WebSocketHandshakeTest, ReadsTheTokenListsAsFirefoxAndSafariWriteThem)
{
    auto request = browserUpgrade();
    // Connection is a list, so the word has to be found among others, and the protocol's name is
    // matched without regard to case.
    setField(request, "Connection", "keep-alive, Upgrade");
    setField(request, "Upgrade", "WebSocket");
    EXPECT_TRUE(checkWebSocketUpgrade(request).has_value());
}

TEST(WebSocketHandshakeTest, RefusesUpgradesThatBreakTheProtocol)
{
    struct Case {
        std::string what;
        std::string field; // empty: the method or version is changed instead
        std::optional<std::string> value;
        int status;
    };
    // Only a wrong or absent version gives 426; the rest give 400. The 17-byte key and the one
    // with "!" are 24 characters long, like a good key, so counting characters is not enough: the
    // key has to decode to 16 bytes.
    const Case cases[] = {
        {"HEAD", "", std::nullopt, 400},
        {"HTTP/1.0", "", std::nullopt, 400},
        {"no Upgrade", "Upgrade", std::nullopt, 400},
        {"another protocol", "Upgrade", "h2c", 400},
        {"no upgrade in Connection", "Connection", "keep-alive", 400},
        {"no Connection", "Connection", std::nullopt, 400},
        {"an old version", "Sec-WebSocket-Version", "8", 426},
        {"a later version", "Sec-WebSocket-Version", "14", 426},
        {"no version", "Sec-WebSocket-Version", std::nullopt, 426},
        {"no key", "Sec-WebSocket-Key", std::nullopt, 400},
        {"a short key", "Sec-WebSocket-Key", "dGhlIHNhbXBsZQ==", 400},
        {"a key of 17 bytes", "Sec-WebSocket-Key", "AAAAAAAAAAAAAAAAAAAAAAA=", 400},
        {"a key that is not base64", "Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZ!==", 400},
        {"an empty key", "Sec-WebSocket-Key", "", 400},
    };
    for (const Case& c : cases) {
        auto request = browserUpgrade();
        // For the first two rows the label itself selects the change, because method and version
        // are not header fields.
        if (c.what == "HEAD") {
            request.method = "HEAD";
        } else if (c.what == "HTTP/1.0") {
            request.version = "HTTP/1.0";
        } else {
            setField(request, c.field, c.value);
        }
        auto upgrade = checkWebSocketUpgrade(request);
        ASSERT_FALSE(upgrade.has_value()) << c.what;
        EXPECT_EQ(upgrade.error().status, c.status) << c.what;
        EXPECT_FALSE(upgrade.error().reason.empty()) << c.what;
        // A client of another version learns the one we speak.
        const bool namesVersion = upgrade.error().headers == HttpHeaders{{"Sec-WebSocket-Version", "13"}};
        // Checked in both directions: 426 must carry exactly this one header, and 400 must not.
        EXPECT_EQ(namesVersion, c.status == 426) << c.what;
    }
}

TEST(WebSocketHandshakeTest, RefusesTwoKeys)
{
    auto request = browserUpgrade();
    // Appended directly, because setField() would have replaced the first key.
    request.headers.emplace_back("Sec-WebSocket-Key", "AAAAAAAAAAAAAAAAAAAAAA==");
    auto upgrade = checkWebSocketUpgrade(request);
    ASSERT_FALSE(upgrade.has_value());
    EXPECT_EQ(upgrade.error().status, 400);
}

TEST(SameOriginTest, TakesOnlyThePagesOwnOrigin)
{
    struct Case {
        std::string origin;
        std::string host;
        // Whether the page was served over TLS. It decides which scheme the origin must have; with
        // TLS, a port left out counts as 443.
        bool tls;
        bool same;
    };
    const Case cases[] = {
        {"https://tarn.local:8443", "tarn.local:8443", true, true},
        {"https://TARN.Local:8443", "tarn.LOCAL:8443", true, true},
        {"HTTPS://tarn.local:8443", "tarn.local:8443", true, true},
        {"https://tarn.local", "tarn.local:443", true, true},
        {"https://tarn.local:443", "tarn.local", true, true},
        {"http://127.0.0.1:5000", "127.0.0.1:5000", false, true},
        {"https://[fe80::1]:8443", "[FE80::1]:8443", true, true},
        {"http://tarn.local:8443", "tarn.local:8443", true, false},
        {"https://tarn.local:8443", "tarn.local:8443", false, false},
        {"https://tarn.local:8444", "tarn.local:8443", true, false},
        {"https://tarn.local", "tarn.local:8443", true, false},
        {"https://evil.example:8443", "tarn.local:8443", true, false},
        {"https://tarn.local.evil.example:8443", "tarn.local:8443", true, false},
        {"https://tarn.local:8443/", "tarn.local:8443", true, false},
        {"https://tarn.local:8443.evil", "tarn.local:8443", true, false},
        {"https://user@tarn.local:8443", "tarn.local:8443", true, false},
        {"https://tarn.local:", "tarn.local", true, false},
        {"https://tarn.local:99999", "tarn.local:99999", true, false},
        {"null", "tarn.local:8443", true, false},
        {"", "tarn.local:8443", true, false},
        {"https://", "", true, false},
        {"https://[fe80::1", "[fe80::1", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sameOrigin(c.origin, c.host, c.tls), c.same) << c.origin << " " << c.host << " " << c.tls;
    }
}

} // namespace
} // namespace tarn
