/*
 * Sorts a sender's payload into video or control and checks it, returning either the parsed result
 * or a fault with a printable detail. checkPayload decides by the first bytes: control payloads go
 * to checkControl for JSON checks, while video payloads pass through parseVideoHeader and then
 * scanAnnexB, which starts where the header's length says the text ends. The first failed check
 * ends the work. Nothing is kept between calls, and a video result refers to the caller's bytes.
 */
#include "tarn-receiver/payload_check.h"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "protocol/json_reader.h"
#include "protocol/video_message.h"

namespace tarn::receiver {

namespace {

// Matched byte for byte, both to tell video from control and to parse the header, so the two
// decisions agree.
constexpr std::string_view videoPrefix = R"({"cap":)";
constexpr std::string_view sndMember = R"(,"snd":)";

// A signed decimal integer as the sender writes one: digits, a minus sign only when negative,
// no leading zeros.
std::optional<std::int64_t> canonicalInteger(std::string_view text)
{
    // One minus at most is stripped: "--5" leaves "-5", whose minus then fails the digit check.
    const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0') || text == "-0") {
        return std::nullopt;
    }
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    // The sign is parsed together with the digits, so -9223372036854775808 is accepted although
    // its magnitude alone would not fit.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt; // out of range
    }
    return value;
}

// The position of the next 00 00 01 at or after `from`, or the size.
std::size_t findStartCode(std::span<const std::byte> body, std::size_t from)
{
    // Written as i + 3 <= size because size - 3 would wrap around for a body shorter than three
    // bytes.
    for (std::size_t i = from; i + 3 <= body.size(); ++i) {
        if (body[i] == std::byte{0} && body[i + 1] == std::byte{0} && body[i + 2] == std::byte{1}) {
            return i;
        }
    }
    return body.size();
}

bool hasControlCharacter(std::string_view text)
{
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and would
    // count as control characters.
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

CheckedPayload checkControl(std::span<const std::byte> payload)
{
    const auto json = readJson(payload);
    if (!json) {
        return PayloadFault{Fault::controlJson, "not JSON"};
    }
    if (!json->is_object()) {
        return PayloadFault{Fault::controlJson, "not a JSON object"};
    }
    const auto type = json->find("type");
    if (type == json->end() || !type->is_string()) {
        return PayloadFault{Fault::controlType, "no string \"type\""};
    }
    const std::string_view text = asText(payload);
    // Line breaks between JSON tokens are legal, so received text may span lines. dump drops that
    // whitespace and escapes control characters inside strings.
    return CheckedControl{type->get<std::string>(),
                          hasControlCharacter(text) ? json->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                                                    : std::string(text)};
}

} // namespace

std::string_view faultName(Fault fault)
{
    // With no default label, compilers can warn when an enumerator has no case here.
    switch (fault) {
    case Fault::frameLength: return "frame-length";
    case Fault::truncated: return "truncated";
    case Fault::emptyPayload: return "empty-payload";
    case Fault::videoHeader: return "video-header";
    case Fault::noStartCode: return "no-start-code";
    case Fault::emptyNalUnit: return "empty-nal-unit";
    case Fault::forbiddenBit: return "forbidden-bit";
    case Fault::controlJson: return "control-json";
    case Fault::controlType: return "control-type";
    }
    return "unknown";
}

std::optional<std::uint32_t> senderPayloadLength(std::span<const std::byte, frameHeaderSize> header)
{
    const std::uint32_t length = readBigEndian32(header.data());
    if (length > maxSenderPayloadLength) {
        return std::nullopt;
    }
    return length;
}

std::optional<VideoHeader> parseVideoHeader(std::span<const std::byte> payload)
{
    const std::string_view text = asText(payload);
    if (!text.starts_with(videoPrefix)) {
        return std::nullopt;
    }
    // The header holds only integers, so its first closing brace ends it. For {"cap":5,"snd":7}
    // close is 16, members is 5,"snd":7 and the length is 17. The prefix contains no closing
    // brace, so the subtraction below cannot wrap.
    const std::size_t close = text.find('}');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view members = text.substr(videoPrefix.size(), close - videoPrefix.size());
    const std::size_t snd = members.find(sndMember);
    if (snd == std::string_view::npos) {
        return std::nullopt;
    }
    const auto cap = canonicalInteger(members.substr(0, snd));
    // Everything up to the brace must be the integer, so an additional member after snd makes the
    // header malformed.
    const auto sent = canonicalInteger(members.substr(snd + sndMember.size()));
    if (!cap || !sent) {
        return std::nullopt;
    }
    return VideoHeader{*cap, *sent, close + 1};
}

std::variant<AnnexBSummary, PayloadFault> scanAnnexB(std::span<const std::byte> body)
{
    if (body.size() < startCode.size() || !std::equal(startCode.begin(), startCode.end(), body.begin())) {
        return PayloadFault{Fault::noStartCode, "the body does not begin with 00 00 00 01"};
    }
    AnnexBSummary summary;
    std::size_t begin = startCode.size();
    // For 00 00 00 01 65 88 00 00 00 01 41, begin is 4 and next is 7; trimming the zero at 6
    // leaves bytes 4 and 5 as the first unit. begin then becomes 10 for the second. The <= lets a
    // body that ends right after a start code enter the loop and be reported as an empty unit.
    while (begin <= body.size()) {
        const std::size_t next = findStartCode(body, begin);
        // Zero bytes before a start code (its leading zero, trailing zeros) belong to no NAL unit.
        std::size_t end = next;
        while (end > begin && body[end - 1] == std::byte{0}) {
            --end;
        }
        if (end == begin) {
            return PayloadFault{Fault::emptyNalUnit, "an empty NAL unit at byte " + std::to_string(begin)};
        }
        const auto first = std::to_integer<unsigned>(body[begin]);
        if ((first & 0x80u) != 0) {
            return PayloadFault{Fault::forbiddenBit, "a NAL unit with the forbidden bit at byte " + std::to_string(begin)};
        }
        ++summary.nalUnits;
        // The low five bits are the unit's type: 0x65 gives 5, 0x67 gives 7 and 0x68 gives 8.
        // Other types are only counted.
        switch (first & 0x1Fu) {
        case 5: summary.idr = true; break;
        case 7: summary.sps = true; break;
        case 8: summary.pps = true; break;
        default: break;
        }
        if (next == body.size()) {
            break;
        }
        begin = next + 3;
    }
    return summary;
}

CheckedPayload checkPayload(std::span<const std::byte> payload)
{
    if (payload.empty()) {
        return PayloadFault{Fault::emptyPayload, "a message of length 0"};
    }
    // The match is exact: a space after the opening brace sends the payload to the control check
    // instead.
    if (!asText(payload).starts_with(videoPrefix)) {
        return checkControl(payload);
    }
    const auto header = parseVideoHeader(payload);
    if (!header) {
        const std::string_view text = asText(payload);
        // find gives npos when there is no brace, so the text's size bounds it before the cap of
        // 60 characters.
        const std::size_t shown = std::min<std::size_t>(std::min(text.find('}'), text.size()), 60);
        const std::string_view start = text.substr(0, shown);
        return PayloadFault{Fault::videoHeader, "a malformed video header" +
                                                    (hasControlCharacter(start) ? std::string() : ": " + std::string(start))};
    }
    const auto body = payload.subspan(header->length);
    auto units = scanAnnexB(body);
    if (auto* fault = std::get_if<PayloadFault>(&units)) {
        return std::move(*fault);
    }
    return CheckedVideo{*header, std::get<AnnexBSummary>(units), body};
}

} // namespace tarn::receiver
