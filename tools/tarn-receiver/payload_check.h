#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/framing.h"

namespace tarn::receiver {

// The largest message we take from a sender. A sender frames any size, but a length beyond
// this is a corrupt stream, not a frame: a 4K keyframe is a few megabytes at most.
inline constexpr std::uint32_t maxSenderPayloadLength = 64 * 1024 * 1024;

// What can be wrong with what a sender sends. Each has a short name for the summaries.
enum class Fault {
    frameLength,  // a length header beyond maxSenderPayloadLength; the stream is lost
    truncated,    // the stream ended inside a message
    emptyPayload, // a length of 0: neither a video nor a control message
    videoHeader,  // begins with {"cap": but the header is not {"cap":C,"snd":S} with integers C, S
    noStartCode,  // the body after the header does not begin with 00 00 00 01
    emptyNalUnit, // two start codes with nothing between them
    forbiddenBit, // a NAL unit whose first byte has its forbidden zero bit set
    controlJson,  // not JSON, or not a JSON object
    controlType,  // a JSON object without a string "type"
};

std::string_view faultName(Fault fault);

// The payload length a sender's header announces, or nothing beyond maxSenderPayloadLength.
// 0 is returned as it is (its empty payload is checked like any other).
std::optional<std::uint32_t> senderPayloadLength(std::span<const std::byte, frameHeaderSize> header);

struct VideoHeader {
    std::int64_t cap = 0; // milliseconds since 1970 when the frame went into the encoder
    std::int64_t snd = 0; // milliseconds since 1970 when it was framed for sending
    std::size_t length = 0; // of the header text, its closing brace included
};

// The header of a video payload: exactly {"cap":C,"snd":S}, C and S signed 64-bit decimal
// integers without spaces, plus signs or leading zeros ("-0" is not an integer's text either).
std::optional<VideoHeader> parseVideoHeader(std::span<const std::byte> payload);

// What an Annex B body carries, by NAL unit type.
struct AnnexBSummary {
    std::size_t nalUnits = 0;
    bool idr = false; // type 5: a keyframe
    bool sps = false; // type 7
    bool pps = false; // type 8
};

struct PayloadFault {
    Fault fault;
    std::string detail;
};

// Walks an H.264 Annex B body: it must begin with the 4-byte start code and hold no empty or
// malformed NAL unit. Start codes are found by their 00 00 01; the encoder's emulation
// prevention keeps that sequence out of NAL units.
std::variant<AnnexBSummary, PayloadFault> scanAnnexB(std::span<const std::byte> body);

struct CheckedVideo {
    VideoHeader header;
    AnnexBSummary units;
    std::span<const std::byte> annexB; // inside the checked payload
};

struct CheckedControl {
    std::string type;
    // The message for printing on one line: as received when it has no control characters
    // (compact JSON never does), else written back compactly, so that no line can be forged.
    std::string text;
};

using CheckedPayload = std::variant<CheckedVideo, CheckedControl, PayloadFault>;

// Tells a sender's payload's kind by its first bytes ({"cap": for video) and checks it.
CheckedPayload checkPayload(std::span<const std::byte> payload);

} // namespace tarn::receiver
