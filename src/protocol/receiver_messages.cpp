/*
 * Turns one payload into a typed control message. parseReceivedControl parses the JSON and finds
 * the type, byType selects the branch for it, and the helpers extract and check the members. A
 * payload without a usable type is an error, an unrecognised type becomes Unknown, and a message
 * that fails a helper's checks becomes Ignored. The type name is passed along by value so that
 * those last two can carry it.
 */
#include "protocol/receiver_messages.h"

#include <nlohmann/json.hpp>

#include "protocol/json_reader.h"
#include "protocol/receiver_validation.h"
#include "protocol/wire_protocol.h"

namespace tarn {

namespace {

namespace M = ReceiverMessage;
using json = nlohmann::json;

// Absent, null and non-numeric members all give nothing, so callers cannot tell them apart.
// Integers are converted to double.
std::optional<double> numberMember(const json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end() || !found->is_number()) {
        return std::nullopt;
    }
    return found->get<double>();
}

// Returns a pointer into `object` instead of a copy, valid only while that object lives and is not
// changed.
const std::string* stringMember(const json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return nullptr;
    }
    return found->get_ptr<const std::string*>();
}

ReceivedControl ignored(std::string type)
{
    return M::Ignored{std::move(type)};
}

ReceivedControl textInput(const json& object, std::string type)
{
    const auto* text = stringMember(object, "text");
    if (!text || !RemoteText::accepts(*text)) {
        return ignored(std::move(type));
    }
    return M::TextInput{*text};
}

ReceivedControl keyInput(const json& object, std::string type)
{
    const auto* name = stringMember(object, "key");
    // A missing name and an unknown key both end as an empty result, so one test covers them.
    auto key = name ? remoteKeyFromText(*name) : std::nullopt;
    if (!key) {
        return ignored(std::move(type));
    }
    return M::KeyInput{*key};
}

ReceivedControl displayMode(const json& object, std::string type)
{
    const auto* name = stringMember(object, "mode");
    auto mode = name ? captureModeFromText(*name) : std::nullopt;
    if (!mode) {
        return ignored(std::move(type));
    }
    return M::DisplayMode{*mode};
}

ReceivedControl stats(const json& object)
{
    // dump throws on strings it cannot encode; catching that here keeps parseReceivedControl from
    // throwing.
    try {
        return M::Stats{object.dump()};
    } catch (const json::exception&) {
        return M::Stats{std::nullopt};
    }
}

ReceivedControl hello(const json& object, std::string type)
{
    auto info = decodePhoneInfo(object);
    // `info` must be tested first, since the size check dereferences it. The decoder's error kind
    // and key are dropped here.
    if (!info || !ReceiverValidation::acceptsHelloSize(*info)) {
        return ignored(std::move(type));
    }
    return M::Hello{std::move(*info)};
}

ReceivedControl touch(const json& object, std::string type)
{
    const auto* phase = stringMember(object, "phase");
    auto x = numberMember(object, "x");
    auto y = numberMember(object, "y");
    if (!phase || !x || !y || !ReceiverValidation::acceptsTouchPoint(*x, *y)) {
        return ignored(std::move(type));
    }
    // "t" is optional: a missing or non-numeric one leaves the field empty and does not spoil the
    // touch.
    return M::Touch{*phase, *x, *y, numberMember(object, "t")};
}

ReceivedControl scroll(const json& object, std::string type)
{
    auto dx = numberMember(object, "dx");
    auto dy = numberMember(object, "dy");
    // Both steps are required, so a purely vertical scroll must still send "dx":0.
    if (!dx || !dy || !ReceiverValidation::acceptsScrollStep(*dx, *dy)) {
        return ignored(std::move(type));
    }
    return M::Scroll{*dx, *dy};
}

// Types are matched exactly; the order is the order the session checks them in.
ReceivedControl byType(const json& object, std::string type)
{
    // Moving `type` inside a branch is fine because each branch returns, so no later comparison
    // sees the moved-from string.
    if (type == WireMessage::textInput) {
        return textInput(object, std::move(type));
    }
    if (type == WireMessage::keyInput) {
        return keyInput(object, std::move(type));
    }
    if (type == WireMessage::displayMode) {
        return displayMode(object, std::move(type));
    }
    if (type == "ping") {
        // A ping without a numeric "t" still arrives as Ping, with t empty, and not as Ignored.
        return M::Ping{numberMember(object, "t")};
    }
    if (type == "stats") {
        return stats(object);
    }
    if (type == "hello") {
        return hello(object, std::move(type));
    }
    if (type == "touch") {
        return touch(object, std::move(type));
    }
    if (type == "scroll") {
        return scroll(object, std::move(type));
    }
    if (type == "kf") {
        return M::Keyframe{};
    }
    if (type == WireMessage::sleeping) {
        return M::Sleeping{};
    }
    if (type == WireMessage::closing) {
        return M::Closing{};
    }
    // Other letter cases end up here as well, "Ping" for example.
    return M::Unknown{std::move(type)};
}

} // namespace

tl::expected<ReceivedControl, UnparseableControl> parseReceivedControl(std::span<const std::byte> payload)
{
    const UnparseableControl unparseable{payload.size()};
    auto object = readJson(payload);
    // Texts such as 42 or [] are valid JSON and get past readJson, so the object test is needed
    // too.
    if (!object || !object->is_object() || object->empty()) {
        return tl::unexpected(unparseable);
    }
    const auto* type = stringMember(*object, "type");
    if (!type) {
        return tl::unexpected(unparseable);
    }
    // `type` points into the object, and passing it by value makes a copy. The helpers can move
    // from that copy while the object stays whole, which stats relies on when it writes everything
    // back.
    return byType(*object, *type);
}

} // namespace tarn
