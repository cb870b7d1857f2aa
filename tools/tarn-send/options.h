#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "protocol/capture_mode.h"
#include "protocol/sender_transport.h"
#include "protocol/stream_quality.h"
#include "tarn-send/secret_file.h"

namespace tarn::send {

inline constexpr std::string_view usage =
    "usage: tarn-send (--tcp HOST:PORT | --wifi HOST:PORT --id INSTALL_ID"
    " [--code CODE | --code-file FILE | --psk HEX64 | --psk-file FILE] | --usb [UDID] --port PORT)"
    " [--mode mirror|extend] [--quality best|balanced|fast] [--name NAME] [--duration SECONDS] [--test-pattern]";

// The text of --help: the usage line, what the program does and its options.
std::string helpText();

// One session, as the command line asks for it.
struct Options {
    SenderTransport transport;
    // A --wifi session's raw TLS pre-shared key (--psk or --psk-file; its identity is the
    // transport's install ID). Without it the key is made from the transport's pairing code: the
    // normalised --code or --code-file, or, when that is empty too, the code kept for the install ID.
    std::optional<std::array<std::uint8_t, 32>> psk;
    std::string endpointName; // --name, else the host, else "iPhone / iPad" for --usb
    CaptureMode mode = CaptureMode::mirror;
    StreamQuality quality = StreamQuality::best;
    std::optional<std::chrono::nanoseconds> duration;
    bool testPattern = false; // the extended screen shows the moving test pattern
};

// Reads the secret of --code-file or --psk-file from the file named (readSecretFile, "-" for
// standard input); on failure, why it could not.
using SecretFileReader = std::function<tl::expected<std::string, std::string>(std::string_view file)>;

// The arguments after the program name. On failure, a short reason for the usage message.
tl::expected<Options, std::string> parseOptions(std::span<const std::string_view> arguments,
                                                const SecretFileReader& readSecret = readSecretFile);

} // namespace tarn::send
