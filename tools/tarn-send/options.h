#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "session/capture_mode.h"
#include "session/sender_transport.h"
#include "session/stream_quality.h"

namespace tarn::send {

inline constexpr std::string_view usage =
    "usage: tarn-send (--tcp HOST:PORT | --wifi HOST:PORT --psk HEX64 --id INSTALL_ID | --usb [UDID] --port PORT)"
    " [--mode mirror|extend] [--quality best|balanced|fast] [--name NAME] [--duration SECONDS]";

// One session, as the command line asks for it.
struct Options {
    SenderTransport transport;
    // The raw TLS pre-shared key of a --wifi session (its identity is the transport's install ID).
    std::array<std::uint8_t, 32> psk{};
    std::string endpointName; // --name, else the host, else "iPhone / iPad" for --usb
    CaptureMode mode = CaptureMode::mirror;
    StreamQuality quality = StreamQuality::best;
    std::optional<std::chrono::nanoseconds> duration;
};

// The arguments after the program name. On failure, a short reason for the usage message.
tl::expected<Options, std::string> parseOptions(std::span<const std::string_view> arguments);

} // namespace tarn::send
