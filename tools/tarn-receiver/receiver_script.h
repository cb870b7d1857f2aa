#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "protocol/bytes.h"

namespace tarn::receiver {

// What a script step does. Messages whose content depends on the moment they go out (a touch's
// "t", a ping's "t", the counts in stats, the configured hello) are built when the step runs.
namespace Step {

struct SendControl { // a control message as written, byte for byte (need not be valid JSON)
    std::string payload;
    bool operator==(const SendControl&) const = default;
};
struct SendHello { // the configured hello, or one with another size and scale
    std::optional<std::pair<std::int64_t, std::int64_t>> size;
    std::optional<double> scale;
    bool rotated = false; // the configured hello turned a quarter: width and height swapped
    bool operator==(const SendHello&) const = default;
};
struct SendPing {
    bool operator==(const SendPing&) const = default;
};
struct SendStats {
    bool operator==(const SendStats&) const = default;
};
struct SendTouch {
    std::string phase;
    double x = 0;
    double y = 0;
    bool operator==(const SendTouch&) const = default;
};
struct SendRaw { // bytes put on the stream as they are, with no length header of their own
    Bytes bytes;
    bool operator==(const SendRaw&) const = default;
};
enum class Change {
    stopPings, // no more pings; everything else goes on
    silence,   // nothing more is sent on this connection; reading goes on
    stall,     // nothing more is sent or read: the sender's sends back up in the socket
    close,     // the connection is closed
};

} // namespace Step

using ScriptAction = std::variant<Step::SendControl, Step::SendHello, Step::SendPing, Step::SendStats, Step::SendTouch,
                                  Step::SendRaw, Step::Change>;

struct ScriptStep {
    std::chrono::nanoseconds at{0}; // after the connection became ready
    ScriptAction action;
    std::string text;               // the step as written, without its time
};

struct ScriptError {
    std::size_t line = 0; // 1-based; 0 for a step given on the command line
    std::string message;
};

// The script language, one step per line; blank lines and lines starting with # are skipped:
//   [at SECONDS] ACTION [ARGUMENTS]
// SECONDS (default 0) counts from the moment the connection is ready. Actions:
//   send JSON                 the rest of the line as one control message, byte for byte
//   hello [WxH [SCALE]]       the configured hello again, or with another size and scale
//   hello rotated             the configured hello in the other orientation
//   ping | stats | kf | sleeping | closing
//   touch PHASE X Y           with "t" = the time it is sent
//   scroll DX DY
//   key-input KEY | display-mode MODE | text-input TEXT (the rest of the line)
//   raw-header N              4 bytes: N big-endian (0...4294967295, decimal or 0x hex), no payload
//   raw HEX                   the bytes as they stand (hex digits, spaces allowed between them)
//   stop-pings | silence | stall | close
tl::expected<ScriptStep, std::string> parseScriptStep(std::string_view line);

// Every step of a script, ordered by time; steps with the same time keep their written order.
tl::expected<std::vector<ScriptStep>, ScriptError> parseScript(std::string_view text);

// Steps given one by one (--send), ordered the same way.
tl::expected<std::vector<ScriptStep>, ScriptError> parseSteps(const std::vector<std::string>& steps);

// Reads and parses a script file.
tl::expected<std::vector<ScriptStep>, ScriptError> loadScript(const std::filesystem::path& path);

} // namespace tarn::receiver
