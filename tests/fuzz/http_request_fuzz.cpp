// Request heads from a browser, read the way the server reads them: one request after another
// on a connection, each feed's unused rest fed again. However the bytes are cut, the reader must
// give the same requests and the same refusal, never hold more than a head's limit, never claim
// more bytes than it was given, and give only requests within its limits. What the server does
// next with a request (the upgrade check, the origin, the device name) must hold up too.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/linux/web/http_request.h"
#include "platform/linux/web/user_agent.h"
#include "platform/linux/web/websocket_handshake.h"

namespace {

using tarn::HttpRequestReader;
using Status = HttpRequestReader::Status;

struct Reading {
    std::vector<tarn::HttpRequest> requests;
    std::optional<int> refusal;
    std::size_t leftOver = 0; // bytes held for an unfinished head
};

// Feeds `piece`, and its unused rest again after each complete request, until it is used up.
void feedPiece(HttpRequestReader& reader, std::string_view piece, Reading& reading)
{
    while (!piece.empty() && !reading.refusal) {
        auto outcome = reader.feed(piece);
        FUZZ_CHECK(outcome.used <= piece.size());
        FUZZ_CHECK(reader.bufferedSize() <= tarn::maxRequestHead);
        if (outcome.status == Status::needMore) {
            FUZZ_CHECK(outcome.used == piece.size());
            return;
        }
        if (outcome.status == Status::failed) {
            reading.refusal = outcome.error.status;
            FUZZ_CHECK(!outcome.error.reason.empty());
            return;
        }
        FUZZ_CHECK(outcome.request.has_value() && outcome.used > 0);
        reading.requests.push_back(std::move(*outcome.request));
        piece.remove_prefix(outcome.used);
    }
}

void checkRequest(const tarn::HttpRequest& request)
{
    FUZZ_CHECK(request.method == "GET" || request.method == "HEAD");
    FUZZ_CHECK(request.version == "HTTP/1.1" || request.version == "HTTP/1.0");
    FUZZ_CHECK(!request.target.empty() && request.target.front() == '/');
    FUZZ_CHECK(request.target.size() <= tarn::maxRequestTarget);
    FUZZ_CHECK(request.headers.size() <= tarn::maxRequestHeaders);
    FUZZ_CHECK(request.target.starts_with(request.path()));
    for (const auto& [name, value] : request.headers) {
        FUZZ_CHECK(!name.empty() && name.find_first_of(" \t\r\n:") == std::string::npos);
        FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos);
        FUZZ_CHECK(value.empty() || (value.front() != ' ' && value.back() != ' '));
    }
    (void)request.query("t");
    (void)request.query("id");
    (void)request.keepAlive();

    auto upgrade = tarn::checkWebSocketUpgrade(request);
    if (upgrade) {
        FUZZ_CHECK(upgrade->accept.size() == 28);
        FUZZ_CHECK(tarn::webSocketAcceptResponse(*upgrade).starts_with("HTTP/1.1 101 "));
    } else {
        FUZZ_CHECK(upgrade.error().status == 400 || upgrade.error().status == 426);
    }
    const auto host = request.header("Host").value_or("");
    if (const auto origin = request.header("Origin")) {
        // An origin naming another scheme is never the page's.
        FUZZ_CHECK(!(tarn::sameOrigin(*origin, host, true) && tarn::sameOrigin(*origin, host, false)));
    }
    const std::string name = tarn::deviceNameFromUserAgent(request.header("User-Agent").value_or(""));
    FUZZ_CHECK(!name.empty() && name.size() <= tarn::maxDeviceNameLength);
    for (char c : name) {
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    // The first two bytes choose how the rest is cut; the rest is the stream.
    FuzzRng rng{0x9E3779B9u ^ (static_cast<std::uint32_t>(data[0]) << 8 | data[1])};
    const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

    HttpRequestReader whole;
    Reading expected;
    feedPiece(whole, stream, expected);
    expected.leftOver = whole.bufferedSize();

    HttpRequestReader cut;
    Reading reading;
    for (std::size_t at = 0; at < stream.size() && !reading.refusal;) {
        const std::uint32_t r = rng.next();
        std::size_t piece = (r & 0x100) ? 1 + r % 5 : 1 + r % 1500;
        piece = std::min(piece, stream.size() - at);
        feedPiece(cut, stream.substr(at, piece), reading);
        at += piece;
    }
    reading.leftOver = cut.bufferedSize();

    FUZZ_CHECK(reading.requests == expected.requests);
    FUZZ_CHECK(reading.refusal == expected.refusal);
    FUZZ_CHECK(reading.leftOver == expected.leftOver);
    if (expected.refusal) {
        const int status = *expected.refusal;
        FUZZ_CHECK(status == 400 || status == 414 || status == 431 || status == 501 || status == 505);
        FUZZ_CHECK(whole.failed() && whole.bufferedSize() == 0);
    }
    for (const auto& request : expected.requests) {
        checkRequest(request);
    }
    return 0;
}
