#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include <tl/expected.hpp>

#include "protocol/capture_mode.h"
#include "protocol/phone_info.h"
#include "protocol/remote_input.h"

namespace tarn {

// Control messages from the receiver, as the session acts on them. Every value in them has
// already passed its rule (ReceiverValidation, RemoteText, RemoteKey, CaptureMode): a message
// of a known type whose members are missing, of the wrong kind or out of range arrives as
// Ignored, to be dropped without a reply or a log line.
namespace ReceiverMessage {

// "hello": decoded and inside the accepted size range.
struct Hello {
    PhoneInfo info;
};

// "ping": t is the receiver's clock in milliseconds since 1970; a ping without a numeric "t"
// gets no answer.
struct Ping {
    std::optional<double> t;
};

// "stats": the whole object written back as compact JSON for the log, or nothing when it
// cannot be written back (then nothing is logged and the drop counters are kept).
struct Stats {
    std::optional<std::string> json;
};

// "touch": phase is passed on as sent ("began", "moved", "ended", "cancelled"; other texts are
// the injector's to ignore). t, when the message has a numeric one, is the receiver's send time
// in milliseconds since 1970.
struct Touch {
    std::string phase;
    double x = 0;
    double y = 0;
    std::optional<double> t;
};

struct Scroll {
    double dx = 0;
    double dy = 0;
};

// "text-input": text that RemoteText accepts, in UTF-8.
struct TextInput {
    std::string text;
};

struct KeyInput {
    RemoteKey key;
};

struct DisplayMode {
    CaptureMode mode;
};

struct Keyframe {}; // "kf"
struct Sleeping {};
struct Closing {};

// A type we do not know; the name goes to the unknown-type log policy.
struct Unknown {
    std::string type;
};

// A known type whose values failed; nothing is done with it.
struct Ignored {
    std::string type;
};

} // namespace ReceiverMessage

using ReceivedControl = std::variant<ReceiverMessage::Hello, ReceiverMessage::Ping, ReceiverMessage::Stats,
    ReceiverMessage::Touch, ReceiverMessage::Scroll, ReceiverMessage::TextInput, ReceiverMessage::KeyInput,
    ReceiverMessage::DisplayMode, ReceiverMessage::Keyframe, ReceiverMessage::Sleeping, ReceiverMessage::Closing,
    ReceiverMessage::Unknown, ReceiverMessage::Ignored>;

// Not JSON, not a JSON object, an empty object, or no string "type".
struct UnparseableControl {
    std::size_t length = 0; // the payload's size in bytes, for the throttled log line
};

// Reads one control payload from the receiver. Never throws.
tl::expected<ReceivedControl, UnparseableControl> parseReceivedControl(std::span<const std::byte> payload);

} // namespace tarn
