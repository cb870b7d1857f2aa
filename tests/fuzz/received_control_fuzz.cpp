// Control payloads from the receiver: parsing never fails unsafely, every value handed on has
// passed its rule, and what the session writes back from received values is valid JSON.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "protocol/control_messages.h"
#include "protocol/receiver_messages.h"
#include "protocol/receiver_validation.h"

namespace {

namespace M = tarn::ReceiverMessage;

bool isJson(const std::string& text)
{
    return nlohmann::json::accept(text);
}

// Splitting must neither lose nor repeat text: the chunks joined give the input, and their UTF-16
// lengths add up to its length. For "a" followed by an emoji outside the basic plane the total is
// 1 + 2 = 3 units.
void checkChunks(const std::string& text)
{
    auto total = tarn::RemoteText::utf16Length(text);
    FUZZ_CHECK(total.has_value());
    std::string joined;
    std::size_t units = 0;
    for (const std::string& chunk : tarn::RemoteText::chunks(text)) {
        auto length = tarn::RemoteText::utf16Length(chunk);
        FUZZ_CHECK(length.has_value() && *length > 0);
        units += *length;
        joined += chunk;
    }
    FUZZ_CHECK(joined == text);
    FUZZ_CHECK(units == *total);
}

// Visitor over the parsed message. An overload for an exact message type wins over the generic one
// at the end.
struct Check {
    void operator()(const M::Hello& hello) const
    {
        FUZZ_CHECK(tarn::ReceiverValidation::acceptsHelloSize(hello.info));
        FUZZ_CHECK(isJson(tarn::ControlMessage::updateRequired(hello.info.deviceName())));
    }
    void operator()(const M::Ping& ping) const
    {
        if (ping.t) {
            // With exceptions turned off, a malformed pong becomes a discarded value and fails the
            // check below instead of throwing out of the target.
            auto pong = nlohmann::json::parse(tarn::ControlMessage::pong(*ping.t, 0.0), nullptr, false);
            FUZZ_CHECK(!pong.is_discarded());
            // Compared exactly, not within a tolerance: the receiver's time has to survive being
            // printed and parsed again.
            FUZZ_CHECK(pong["t"].get<double>() == *ping.t);
        }
    }
    void operator()(const M::Stats& stats) const
    {
        if (stats.json) {
            FUZZ_CHECK(isJson(*stats.json));
        }
    }
    void operator()(const M::Touch& touch) const
    {
        FUZZ_CHECK(tarn::ReceiverValidation::acceptsTouchPoint(touch.x, touch.y));
    }
    void operator()(const M::Scroll& scroll) const
    {
        FUZZ_CHECK(tarn::ReceiverValidation::acceptsScrollStep(scroll.dx, scroll.dy));
    }
    void operator()(const M::TextInput& input) const
    {
        FUZZ_CHECK(tarn::RemoteText::accepts(input.text));
        checkChunks(input.text);
    }
    // Accepts the message types that have no rule checked here. A new type with a rule of its own
    // compiles without an overload but then goes unchecked.
    void operator()(const auto&) const {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto payload = std::as_bytes(std::span<const std::uint8_t>(data, size));
    auto parsed = tarn::parseReceivedControl(payload);
    if (!parsed) {
        // The error reports the size of the whole payload, so 5 unreadable bytes give a length of
        // 5.
        FUZZ_CHECK(parsed.error().length == size);
        return 0;
    }
    std::visit(Check{}, *parsed);
    return 0;
}
