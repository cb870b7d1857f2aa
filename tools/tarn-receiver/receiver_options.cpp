#include "tarn-receiver/receiver_options.h"

#include <functional>
#include <map>
#include <set>

#include "tarn-receiver/text_fields.h"
#include "transport/wireless_security.h"

namespace tarn::receiver {

namespace {

constexpr std::string_view usage =
    "usage: tarn-receiver --listen HOST:PORT [(--psk HEX64 | --code CODE) --identity ID] [--hello-size WxH]\n"
    "                     [--hello-scale S]\n"
    "                     [--device NAME] [--id ID] [--wifi-code CODE] [--pv N | --no-pv] [--no-hello] [--no-ping]\n"
    "                     [--script FILE | --send STEP ...] [--repeat-script] [--duration SECONDS] [--once]\n"
    "                     [--summary-json FILE] [--no-decode | [--save-frames DIR [--save-every N]] [--window]]\n";

constexpr std::string_view help = R"(
The reference receiver: listens for one sender at a time, sends a hello, pings every second,
checks every message the sender sends and counts it. Answers nothing.

  --listen HOST:PORT    where to listen; port 0 picks a free port ([::1]:PORT for IPv6)
  --psk HEX64           TLS 1.2 with this 32-byte pre-shared key, as 64 hex digits
  --code CODE           TLS 1.2 with the pre-shared key of this Wi-Fi pairing code, as the sender makes it
  --identity ID         the one identity (install ID) a TLS client may offer; required with --psk and --code
  --hello-size WxH      pixels in the hello (default 1170x2532)
  --hello-scale S       scale in the hello (default 3)
  --device NAME         device name in the hello (default "Tarn Test Receiver")
  --id ID               install ID in the hello (default: the TLS identity, else none)
  --wifi-code CODE      Wi-Fi pairing code in the hello (default none)
  --pv N | --no-pv      protocol version in the hello (default 2), or none
  --no-hello            send no hello
  --no-ping             send no pings
  --script FILE         steps to run on a connection, one per line (see below)
  --send STEP           one step (repeatable), e.g. --send "at 1.5 kf"
  --repeat-script       run the steps on every connection, not only the first
  --duration SECONDS    end after this long
  --once                end when the first connection ends
  --summary-json FILE   also write the summary at exit to FILE
  --no-decode           only check the video; do not decode it (the receiver then costs little)
  --save-frames DIR     save decoded pictures as DIR/frame-NNNNNN.png (NNNNNN: the picture's
                        number in the run); DIR is made when missing
  --save-every N        with --save-frames: save the 1st picture and every Nth after it (default 1)
  --window              show the pictures in a window (needs a display); a mouse press, drag and
                        release there are sent as touches, the wheel as scrolls
  --help                this text

Steps, one per line ("#" starts a comment line), times in seconds from the moment the
connection is ready, in time order whatever the order written:
  [at SECONDS] ACTION [ARGUMENTS]
  send JSON                 the rest of the line as one control message, byte for byte
  hello [WxH [SCALE]]       the configured hello again, or with another size and scale
  ping | stats | kf | sleeping | closing
  touch PHASE X Y           a touch with "t" = the time it is sent
  scroll DX DY
  key-input KEY | display-mode MODE | text-input TEXT (the rest of the line)
  raw-header N              a bare length header N (e.g. 0, or 0x100000), no payload
  raw HEX                   bytes as they stand, e.g. raw 00 00 00 02 7b 7d
  stop-pings                no more pings on this connection
  silence                   send nothing more on this connection; keep reading
  stall                     send and read nothing more (the sender's sends back up)
  close                     close the connection

Output, one line each, flushed: "listening: HOST:PORT", "connected: PEER", "rejected: PEER: ERROR"
(a failed TLS handshake), "disconnected: REASON", "sent: MESSAGE" (the hello and script messages;
pings are not shown), "script: STEP" (stop-pings, silence, stall, close), "recv: JSON" (each
control message received), "error: KIND: DETAIL" (a message that failed its check), "summary:
t=.. video=.. bytes=.. mbps=.. controls=.. errors=.." every second, and at exit
"summary-json: {...}". Before each summary line, "video: t=.. fps=.. mbps=.. decoded=..
keyframes=.. decodeErrors=.. size=WxH profile=.. arrival-cap=P50/P95/MAX snd-cap=P50/P95/MAX":
fps counts decoded pictures (video messages with --no-decode, which also leaves out the decoder's
fields); latencies in ms over that second, arrival-cap from the receiver's clock when a message
was read whole to its "cap", snd-cap from "cap" to "snd"; "-" where nothing is known yet.
Video is checked: the header {"cap":C,"snd":S} with integers, then H.264
Annex B from 00 00 00 01; control messages must be JSON objects with a string "type".
The summary's members: seconds, connections, rejected (failed handshakes), video, bytes (video,
framed), keyframes (with an IDR slice), withSps, controls, controlTypes {type: count},
controlOrder [types in arrival order], controlOrderTruncated, errors, errorKinds {kind: count},
latency {arrivalCap, sndCap: {count, p50, p95, max}} over the run, and when decoding decoded,
decodedKeyframes, decodeErrors, profile (100 is High), width, height (of the last picture).
decodeErrors counts access units the decoder refused or got no whole picture from, and those
skipped until the next IDR after a stream's start or after such a failure (they would show
pictures predicted from ones it does not have).
Exit status: 0 after SIGINT, SIGTERM, --duration, --once or closing the window; 64 for bad
arguments and for --window without a display; 1 when it cannot listen, write the summary or
make the --save-frames directory.
)";

using Setter = std::function<std::optional<std::string>(ReceiverOptions&, std::string_view)>;

std::optional<std::string> invalid(std::string_view option, std::string_view expected)
{
    return std::string(option) + " takes " + std::string(expected);
}

const std::map<std::string_view, Setter>& valueOptions()
{
    static const std::map<std::string_view, Setter> options{
        {"--listen", [](ReceiverOptions& o, std::string_view v) -> std::optional<std::string> {
             auto address = parseHostPort(v);
             if (!address) return invalid("--listen", "HOST:PORT");
             o.listen = *address;
             return std::nullopt;
         }},
        {"--psk", [](ReceiverOptions& o, std::string_view v) -> std::optional<std::string> {
             auto key = parseKeyHex(v);
             if (!key) return invalid("--psk", "64 hex digits");
             if (!o.tls) o.tls.emplace();
             o.tls->key = *key;
             return std::nullopt;
         }},
        {"--code", [](ReceiverOptions& o, std::string_view v) -> std::optional<std::string> {
             auto code = WirelessSecurity::normalize(v);
             if (!code) return invalid("--code", "a pairing code of 20 characters from 2-9 and A-Z without I and O");
             if (!o.tls) o.tls.emplace();
             o.tls->key = WirelessSecurity::preSharedKey(*code);
             return std::nullopt;
         }},
        {"--identity", [](ReceiverOptions& o, std::string_view v) -> std::optional<std::string> {
             if (v.empty()) return invalid("--identity", "a non-empty identity");
             if (!o.tls) o.tls.emplace();
             o.tls->identity = std::string(v);
             return std::nullopt;
         }},
        {"--hello-size", [](ReceiverOptions& o, std::string_view v) -> std::optional<std::string> {
             auto size = pixelSize(v);
             if (!size) return invalid("--hello-size", "WxH");
             o.hello.pixelsWide = size->first;
             o.hello.pixelsHigh = size->second;
             return std::nullopt;
         }},
        {"--hello-scale", [](ReceiverOptions& o, std::string_view v) -> std::optional<std::string> {
             auto scale = finiteNumber(v);
             if (!scale) return invalid("--hello-scale", "a number");
             o.hello.scale = *scale;
             return std::nullopt;
         }},
        {"--device", [](ReceiverOptions& o, std::string_view v) -> std::optional<std::string> {
             o.hello.device = std::string(v);
             return std::nullopt;
         }},
        {"--id", [](ReceiverOptions& o, std::string_view v) -> std::optional<std::string> {
             o.hello.id = std::string(v);
             return std::nullopt;
         }},
        {"--wifi-code", [](ReceiverOptions& o, std::string_view v) -> std::optional<std::string> {
             o.hello.wifiCode = std::string(v);
             return std::nullopt;
         }},
        {"--pv", [](ReceiverOptions& o, std::string_view v) -> std::optional<std::string> {
             auto pv = integer(v);
             if (!pv) return invalid("--pv", "an integer");
             o.hello.pv = *pv;
             return std::nullopt;
         }},
        {"--script", [](ReceiverOptions& o, std::string_view v) -> std::optional<std::string> {
             o.scriptPath = std::string(v);
             return std::nullopt;
         }},
        {"--send", [](ReceiverOptions& o, std::string_view v) -> std::optional<std::string> {
             o.sendSteps.emplace_back(v);
             return std::nullopt;
         }},
        {"--duration", [](ReceiverOptions& o, std::string_view v) -> std::optional<std::string> {
             auto seconds = finiteNumber(v);
             if (!seconds || *seconds <= 0) return invalid("--duration", "a positive number of seconds");
             o.durationSeconds = *seconds;
             return std::nullopt;
         }},
        {"--summary-json", [](ReceiverOptions& o, std::string_view v) -> std::optional<std::string> {
             if (v.empty()) return invalid("--summary-json", "a file name");
             o.summaryJsonPath = std::string(v);
             return std::nullopt;
         }},
        {"--save-frames", [](ReceiverOptions& o, std::string_view v) -> std::optional<std::string> {
             if (v.empty()) return invalid("--save-frames", "a directory");
             o.saveFramesPath = std::string(v);
             return std::nullopt;
         }},
        {"--save-every", [](ReceiverOptions& o, std::string_view v) -> std::optional<std::string> {
             auto every = integer(v);
             if (!every || *every < 1) return invalid("--save-every", "a whole number of 1 or more");
             o.saveEvery = *every;
             return std::nullopt;
         }},
    };
    return options;
}

std::optional<std::string> setFlag(ReceiverOptions& options, std::string_view flag)
{
    if (flag == "--help") options.help = true;
    else if (flag == "--no-pv") options.hello.pv.reset();
    else if (flag == "--no-hello") options.sendHello = false;
    else if (flag == "--no-ping") options.ping = false;
    else if (flag == "--repeat-script") options.repeatScript = true;
    else if (flag == "--once") options.once = true;
    else if (flag == "--no-decode") options.decode = false;
    else if (flag == "--window") options.window = true;
    else return "unknown option " + std::string(flag);
    return std::nullopt;
}

// The rules between options, once all are read.
std::optional<std::string> checkCombination(ReceiverOptions& options, const std::set<std::string_view>& seen)
{
    if (!seen.contains("--listen")) return "--listen is required";
    if (seen.contains("--psk") && seen.contains("--code")) return "--psk and --code exclude each other";
    if ((seen.contains("--psk") || seen.contains("--code")) != seen.contains("--identity")) {
        return "--identity goes with --psk or --code";
    }
    if (seen.contains("--pv") && seen.contains("--no-pv")) return "--pv and --no-pv exclude each other";
    if (seen.contains("--script") && seen.contains("--send")) return "--script and --send exclude each other";
    if (seen.contains("--save-every") && !seen.contains("--save-frames")) return "--save-every needs --save-frames";
    if (!options.decode && options.saveFramesPath) return "--save-frames needs the decoder: drop --no-decode";
    if (!options.decode && options.window) return "--window needs the decoder: drop --no-decode";
    if (options.tls && !options.hello.id) options.hello.id = options.tls->identity;
    return std::nullopt;
}

} // namespace

tl::expected<ReceiverOptions, std::string> parseReceiverOptions(std::span<const std::string_view> arguments)
{
    ReceiverOptions options;
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view name = arguments[i];
        std::optional<std::string_view> value;
        if (const auto equals = name.find('='); name.starts_with("--") && equals != std::string_view::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        }
        const auto setter = valueOptions().find(name);
        std::optional<std::string> error;
        if (setter == valueOptions().end()) {
            error = value ? std::optional<std::string>(std::string(name) + " takes no value") : setFlag(options, name);
        } else {
            if (!value && i + 1 < arguments.size()) {
                value = arguments[++i];
            }
            error = value ? setter->second(options, *value) : std::string(name) + " needs a value";
        }
        seen.insert(name);
        if (error) {
            return tl::make_unexpected(*error);
        }
    }
    if (options.help) {
        return options;
    }
    if (auto error = checkCombination(options, seen)) {
        return tl::make_unexpected(*error);
    }
    return options;
}

std::string_view usageLine() { return usage; }

std::string_view helpText()
{
    static const std::string text = std::string(usage) + std::string(help);
    return text;
}

std::optional<HostPort> parseHostPort(std::string_view text)
{
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) {
        return std::nullopt;
    }
    std::string_view host = text.substr(0, colon);
    if (host.starts_with('[')) {
        if (!host.ends_with(']') || host.size() < 3) {
            return std::nullopt;
        }
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        return std::nullopt; // a bare IPv6 address is ambiguous: it needs brackets
    }
    const auto port = integer(text.substr(colon + 1));
    if (!port || *port < 0 || *port > 65535 || text[colon + 1] == '-') {
        return std::nullopt;
    }
    return HostPort{std::string(host), static_cast<std::uint16_t>(*port)};
}

std::string formatHostPort(const HostPort& address)
{
    const bool v6 = address.host.find(':') != std::string::npos;
    return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

std::optional<std::array<std::uint8_t, 32>> parseKeyHex(std::string_view text)
{
    std::array<std::uint8_t, 32> key{};
    if (text.size() != key.size() * 2) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < key.size(); ++i) {
        const auto high = hexDigit(text[2 * i]);
        const auto low = hexDigit(text[2 * i + 1]);
        if (!high || !low) {
            return std::nullopt;
        }
        key[i] = static_cast<std::uint8_t>(*high * 16 + *low);
    }
    return key;
}

} // namespace tarn::receiver
