#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "protocol/capture_mode.h"
#include "protocol/sender_transport.h"
#include "protocol/stream_quality.h"

namespace tarn::send {

inline constexpr std::string_view usage =
    "usage: tarn-send (--tcp HOST:PORT | --wifi HOST:PORT --id INSTALL_ID [--code CODE | --psk HEX64] | --usb [UDID] --port PORT)"
    " [--mode mirror|extend] [--quality best|balanced|fast] [--name NAME] [--duration SECONDS]";

// One session, as the command line asks for it.
struct Options {
    SenderTransport transport;
    // A --wifi session's raw TLS pre-shared key (--psk; its identity is the transport's install ID).
    // Without it the key is made from the transport's pairing code: the normalised --code, or,
    // when that is empty too, the code kept for the install ID.
    std::optional<std::array<std::uint8_t, 32>> psk;
    std::string endpointName; // --name, else the host, else "iPhone / iPad" for --usb
    CaptureMode mode = CaptureMode::mirror;
    StreamQuality quality = StreamQuality::best;
    std::optional<std::chrono::nanoseconds> duration;
};

// The arguments after the program name. On failure, a short reason for the usage message.
tl::expected<Options, std::string> parseOptions(std::span<const std::string_view> arguments);

} // namespace tarn::send
