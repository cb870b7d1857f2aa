/*
 * Turns the command line into ReceiverOptions or an error text, and builds the help from the same
 * option table. tools::parseCommandLine works through the table, whose handlers each store one
 * option and return an empty Result on success or the error text. It yields the names that were
 * given, which checkCombination needs because a default cannot be told from the same value typed
 * by the user. Rules between options, and defaults that hang on other options, wait until the
 * whole line is read, so they do not depend on the order of arguments. Paths and addresses are
 * only stored; nothing is opened here.
 */
#include "tarn-receiver/receiver_options.h"

#include <array>

#include "common/argument_values.h"
#include "common/command_line.h"
#include "tarn-receiver/text_fields.h"
#include "transport/wireless_security.h"

namespace tarn::receiver {

namespace {

using tools::CommandOption;
using tools::OptionValue;
using Value = std::optional<std::string_view>;
using Result = std::optional<std::string>;

// Written by hand, unlike the option list in the help, so an option added to the table has to be
// added here as well.
constexpr std::string_view usage =
    "usage: tarn-receiver --listen HOST:PORT [(--psk HEX64 | --code CODE) --identity ID] [--hello-size WxH]\n"
    "                     [--hello-scale S] [--cable-listen HOST:PORT] [--announce NAME]\n"
    "                     [--device NAME] [--id ID] [--wifi-code CODE] [--pv N | --no-pv] [--no-hello] [--no-ping]\n"
    "                     [--script FILE | --send STEP ...] [--repeat-script] [--duration SECONDS] [--once]\n"
    "                     [--summary-json FILE] [--no-decode | [--save-frames DIR [--save-every N]]\n"
    "                     [--window [--fullscreen]]]\n"
    "       tarn-receiver (-h | --help | --version)\n";

// The newline that opens the raw string gives the blank line between the usage and this paragraph.
constexpr std::string_view intro = R"(
The reference receiver: listens for one sender at a time, sends a hello, pings every second,
checks every message the sender sends and counts it. Answers nothing.

)";

// Describes behaviour that lives elsewhere, such as the prefixes Receiver writes ("connected:",
// "sent:", "summary-json:"). A change to those lines or to the script steps has to be carried over
// by hand.
constexpr std::string_view details = R"(
Steps, one per line ("#" starts a comment line), times in seconds from the moment the
connection is ready, in time order whatever the order written:
  [at SECONDS] ACTION [ARGUMENTS]
  send JSON                 the rest of the line as one control message, byte for byte
  hello [WxH [SCALE]]       the configured hello again, or with another size and scale
  hello rotated             the configured hello in the other orientation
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

Output, one line each, flushed: "listening: HOST:PORT" (and "listening cable: HOST:PORT" with
--cable-listen), "announced: NAME" (with --announce, once the name is registered; NAME may differ
when another service holds it), "connected: PEER", "rejected: PEER: ERROR"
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
connectionLog [{transport (tcp, wifi or cable), peer, video, firstCap, lastCap}] per ready connection
(nothing on the wire names the sender's session; capture times that run on across connections show
one session moved), with a decoder also firstPicture and lastPicture (wall milliseconds when the
connection's first and last picture came out of the decoder; null without one),
latency {arrivalCap, sndCap: {count, p50, p95, max}} over the run, and when decoding decoded,
decodedKeyframes, decodeErrors, profile (100 is High), width, height (of the last picture).
decodeErrors counts access units the decoder refused or got no whole picture from, and those
skipped until the next IDR after a stream's start or after such a failure (they would show
pictures predicted from ones it does not have).
With --fullscreen, after "listening: HOST:PORT", "window: full screen WxH" (the monitor's pixels).
Exit status: 0 after SIGINT, SIGTERM, --duration, --once, closing the window, --help or --version; 64 for bad
arguments and for --window without a display; 1 when it cannot listen, announce, write the summary or
make the --save-frames directory.
)";

// Builds the common error text: "--pv" and "an integer" give "--pv takes an integer".
Result invalid(std::string_view option, std::string_view expected)
{
    return std::string(option) + " takes " + std::string(expected);
}

// Makes the TLS parameters on first use, so --psk, --code and --identity may come in whatever
// order and fill the same object. That `options.tls` is set at all is what marks the receiver as
// using TLS.
TlsPskParameters& tls(ReceiverOptions& options)
{
    if (!options.tls) {
        options.tls.emplace();
    }
    return *options.tls;
}

// Where to listen and how the connection is secured.
Result takeListen(ReceiverOptions& o, Value v)
{
    // The handlers that read `v` do so without a check and rely on their table entry saying
    // OptionValue::required.
    auto address = tools::parseHostPort(*v);
    if (!address) return invalid("--listen", "HOST:PORT");
    // The optional is unwrapped only after the check; on an error the option keeps its earlier
    // value.
    o.listen = *address;
    return {};
}

Result takePsk(ReceiverOptions& o, Value v)
{
    // The 64 digits stand for 32 bytes, two digits a byte.
    auto key = tools::parseKeyHex(*v);
    if (!key) return invalid("--psk", "64 hex digits");
    tls(o).key = *key;
    return {};
}

Result takeCode(ReceiverOptions& o, Value v)
{
    // The code is brought to its normal form first and the key derived from that, so the key does
    // not depend on how the user wrote the code.
    auto code = WirelessSecurity::normalize(*v);
    if (!code) return invalid("--code", "a pairing code of 20 characters from 2-9 and A-Z without I and O");
    // Fills the same field as --psk; checkCombination refuses the two together, as the later one
    // would silently win.
    tls(o).key = WirelessSecurity::preSharedKey(*code);
    return {};
}

Result takeIdentity(ReceiverOptions& o, Value v)
{
    // An empty identity is refused here, since checkCombination only sees that the option was
    // given.
    if (v->empty()) return invalid("--identity", "a non-empty identity");
    tls(o).identity = std::string(*v);
    return {};
}

Result takeCableListen(ReceiverOptions& o, Value v)
{
    // Leaves the TLS parameters alone: they belong to --listen, while the cable's listener is
    // plain TCP.
    auto address = tools::parseHostPort(*v);
    if (!address) return invalid("--cable-listen", "HOST:PORT");
    o.cableListen = *address;
    return {};
}

Result takeAnnounce(ReceiverOptions& o, Value v)
{
    // The name is only kept here; that --announce also needs TLS is checked once the whole line is
    // read.
    if (v->empty()) return invalid("--announce", "a service name");
    o.announceName = std::string(*v);
    return {};
}

// The hello.
Result takeHelloSize(ReceiverOptions& o, Value v)
{
    // One argument sets both sides, width first: "1170x2532" gives pixelsWide 1170 and pixelsHigh
    // 2532.
    auto size = pixelSize(*v);
    if (!size) return invalid("--hello-size", "WxH");
    o.hello.pixelsWide = size->first;
    o.hello.pixelsHigh = size->second;
    return {};
}

Result takeHelloScale(ReceiverOptions& o, Value v)
{
    // Infinity and NaN are refused along with text that is no number.
    auto scale = finiteNumber(*v);
    if (!scale) return invalid("--hello-scale", "a number");
    o.hello.scale = *scale;
    return {};
}

Result takePv(ReceiverOptions& o, Value v)
{
    // The protocol version is optional in the hello: a number sets it here, --no-pv empties it.
    auto pv = integer(*v);
    if (!pv) return invalid("--pv", "an integer");
    o.hello.pv = *pv;
    return {};
}

// The run and what it keeps.
Result takeDuration(ReceiverOptions& o, Value v)
{
    auto seconds = finiteNumber(*v);
    // Zero is refused too, as the run would end as soon as it began. Fractions such as 0.5 are
    // accepted.
    if (!seconds || *seconds <= 0) return invalid("--duration", "a positive number of seconds");
    o.durationSeconds = *seconds;
    return {};
}

Result takeSummaryJson(ReceiverOptions& o, Value v)
{
    if (v->empty()) return invalid("--summary-json", "a file name");
    o.summaryJsonPath = std::string(*v);
    return {};
}

Result takeSaveFrames(ReceiverOptions& o, Value v)
{
    // A set path is what turns saving on, so an empty one is refused instead of being taken as
    // "off".
    if (v->empty()) return invalid("--save-frames", "a directory");
    o.saveFramesPath = std::string(*v);
    return {};
}

Result takeSaveEvery(ReceiverOptions& o, Value v)
{
    auto every = integer(*v);
    // 1 saves all pictures; 0 is refused because the number is used as a divisor when pictures are
    // picked.
    if (!every || *every < 1) return invalid("--save-every", "a whole number of 1 or more");
    o.saveEvery = *every;
    return {};
}

// In the order of --help.
constexpr std::array<CommandOption<ReceiverOptions>, 28> optionTable{{
    {"--listen", OptionValue::required, "HOST:PORT", "where to listen; port 0 picks a free port ([::1]:PORT for IPv6)",
     takeListen},
    {"--psk", OptionValue::required, "HEX64", "TLS 1.2 with this 32-byte pre-shared key, as 64 hex digits", takePsk},
    {"--code", OptionValue::required, "CODE",
     "TLS 1.2 with the pre-shared key of this Wi-Fi pairing code, as the sender makes it", takeCode},
    {"--identity", OptionValue::required, "ID",
     "the one identity (install ID) a TLS client may offer; required with --psk and --code", takeIdentity},
    {"--cable-listen", OptionValue::required, "HOST:PORT",
     "also listen here, plain TCP, for the cable (a usbmuxd tunnel ends here); a\n"
     "connection on one listener replaces the one on the other, as a phone does",
     takeCableListen},
    {"--announce", OptionValue::required, "NAME",
     "announce --listen through Avahi as the DNS-SD service NAME of type\n"
     "_tarndisplay._tcp with TXT id=<install ID>; needs --psk or --code",
     takeAnnounce},
    {"--hello-size", OptionValue::required, "WxH", "pixels in the hello (default 1170x2532)", takeHelloSize},
    {"--hello-scale", OptionValue::required, "S", "scale in the hello (default 3)", takeHelloScale},
    {"--device", OptionValue::required, "NAME", "device name in the hello (default \"Tarn Test Receiver\")",
     [](ReceiverOptions& o, Value v) -> Result {
         // Handlers that cannot fail are written as lambdas in the table. They capture nothing, so
         // they can stand in a constexpr array beside the named functions.
         o.hello.device = std::string(*v);
         return {};
     }},
    {"--id", OptionValue::required, "ID", "install ID in the hello (default: the TLS identity, else none)",
     [](ReceiverOptions& o, Value v) -> Result {
         // A value given here wins over the TLS identity, which checkCombination fills in only
         // when no ID is set.
         o.hello.id = std::string(*v);
         return {};
     }},
    {"--wifi-code", OptionValue::required, "CODE", "Wi-Fi pairing code in the hello (default none)",
     [](ReceiverOptions& o, Value v) -> Result {
         // Goes into the hello only; the key for this receiver's own TLS comes from --code or
         // --psk.
         o.hello.wifiCode = std::string(*v);
         return {};
     }},
    {"--pv", OptionValue::required, "N", "protocol version in the hello (default 2), or none", takePv},
    {"--no-pv", OptionValue::none, "", "",
     [](ReceiverOptions& o, Value) -> Result {
         // Empties the optional that otherwise holds the default version, so "no version" differs
         // from a version of 0.
         o.hello.pv.reset();
         return {};
     }},
    {"--no-hello", OptionValue::none, "", "send no hello",
     [](ReceiverOptions& o, Value) -> Result {
         // Stops the automatic hello on a new connection; a `hello` step in the script still sends
         // one.
         o.sendHello = false;
         return {};
     }},
    {"--no-ping", OptionValue::none, "", "send no pings",
     [](ReceiverOptions& o, Value) -> Result {
         // Likewise stops the pings sent on a timer, not a `ping` step of the script.
         o.ping = false;
         return {};
     }},
    {"--script", OptionValue::required, "FILE", "steps to run on a connection, one per line (see below)",
     [](ReceiverOptions& o, Value v) -> Result {
         // Only the path is kept, so a missing or malformed script does not show up in this parse.
         o.scriptPath = std::string(*v);
         return {};
     }},
    {"--send", OptionValue::required, "STEP", "one step (repeatable), e.g. --send \"at 1.5 kf\"",
     [](ReceiverOptions& o, Value v) -> Result {
         // Adds to the list instead of replacing it, so repeated --send options keep the order in
         // which they were given.
         o.sendSteps.emplace_back(*v);
         return {};
     }},
    {"--repeat-script", OptionValue::none, "", "run the steps on every connection, not only the first",
     [](ReceiverOptions& o, Value) -> Result {
         o.repeatScript = true;
         return {};
     }},
    {"--duration", OptionValue::required, "SECONDS", "end after this long", takeDuration},
    {"--once", OptionValue::none, "", "end when the first connection ends",
     [](ReceiverOptions& o, Value) -> Result {
         o.once = true;
         return {};
     }},
    {"--summary-json", OptionValue::required, "FILE", "also write the summary at exit to FILE", takeSummaryJson},
    {"--no-decode", OptionValue::none, "", "only check the video; do not decode it (the receiver then costs little)",
     [](ReceiverOptions& o, Value) -> Result {
         // Clashes with --save-frames and --window, which both need decoded pictures;
         // checkCombination refuses those pairs.
         o.decode = false;
         return {};
     }},
    {"--save-frames", OptionValue::required, "DIR",
     "save decoded pictures as DIR/frame-NNNNNN.png (NNNNNN: the picture's\n"
     "number in the run); DIR is made when missing",
     takeSaveFrames},
    {"--save-every", OptionValue::required, "N",
     "with --save-frames: save the 1st picture and every Nth after it (default 1)", takeSaveEvery},
    {"--window", OptionValue::none, "",
     "show the pictures in a window (needs a display); a mouse press, drag and\n"
     "release there are sent as touches, the wheel as scrolls",
     [](ReceiverOptions& o, Value) -> Result {
         o.window = true;
         return {};
     }},
    {"--fullscreen", OptionValue::none, "",
     "with --window: fill the monitor the window is on, hide the pointer there and\n"
     "say that monitor's pixel size in the hello (instead of --hello-size)",
     [](ReceiverOptions& o, Value) -> Result {
         o.fullscreen = true;
         return {};
     }},
    {"--help", OptionValue::none, "", "this text (also -h)",
     [](ReceiverOptions& o, Value) -> Result {
         // Only sets a flag; printing the text is left to the caller, which gets the options back
         // without the combination checks.
         o.help = true;
         return {};
     }},
    {"--version", OptionValue::none, "", "the program's version",
     [](ReceiverOptions& o, Value) -> Result {
         o.version = true;
         return {};
     }},
}};

// The rules between options, once all are read.
Result checkCombination(ReceiverOptions& options, const tools::GivenOptions& seen)
{
    // The first broken rule is the one reported, so the order of these checks decides which
    // message a user sees when several apply.
    if (!seen.contains("--listen")) return "--listen is required";
    if (seen.contains("--psk") && seen.contains("--code")) return "--psk and --code exclude each other";
    // Compares "a key was given" with "an identity was given": --psk alone is true against false
    // and fails, --identity alone fails the other way round, and both or neither pass.
    if ((seen.contains("--psk") || seen.contains("--code")) != seen.contains("--identity")) {
        return "--identity goes with --psk or --code";
    }
    // Having passed the rule above, `options.tls` now means that both a key and an identity were
    // given.
    if (seen.contains("--announce") && !options.tls) return "--announce needs --psk or --code: Wi-Fi is TLS";
    if (seen.contains("--pv") && seen.contains("--no-pv")) return "--pv and --no-pv exclude each other";
    if (seen.contains("--script") && seen.contains("--send")) return "--script and --send exclude each other";
    // Has to ask `seen`, because saveEvery holds its default of 1 even when the option was not
    // given.
    if (seen.contains("--save-every") && !seen.contains("--save-frames")) return "--save-every needs --save-frames";
    if (!options.decode && options.saveFramesPath) return "--save-frames needs the decoder: drop --no-decode";
    if (!options.decode && options.window) return "--window needs the decoder: drop --no-decode";
    if (options.fullscreen && !options.window) return "--fullscreen needs --window";
    // Asks `seen` too: the hello has a default size, so its fields cannot show whether the user
    // chose one.
    if (options.fullscreen && seen.contains("--hello-size")) {
        return "--fullscreen and --hello-size exclude each other: the monitor gives the size";
    }
    // A monitor's pixels are the display's own: one pixel a point unless --hello-scale says otherwise.
    if (options.fullscreen && !seen.contains("--hello-scale")) options.hello.scale = 1.0;
    // Makes the hello name the same install ID that the TLS client has to offer. Without TLS and
    // without --id the hello carries none.
    if (options.tls && !options.hello.id) options.hello.id = options.tls->identity;
    return std::nullopt;
}

} // namespace

tl::expected<ReceiverOptions, std::string> parseReceiverOptions(std::span<const std::string_view> arguments)
{
    ReceiverOptions options;
    // Fills `options` through the handlers as it goes. On an error the partly filled object is
    // discarded and only the text is returned.
    const auto seen = tools::parseCommandLine(optionTable, arguments, {}, options);
    if (!seen) {
        return tl::make_unexpected(seen.error());
    }
    // Must come before the combination checks, or a plain --help would fail with "--listen is
    // required".
    if (options.help || options.version) {
        return options;
    }
    if (auto error = checkCombination(options, *seen)) {
        return tl::make_unexpected(*error);
    }
    return options;
}

// Several lines long despite the name, and ending in a newline. The view refers to a string
// literal, so it stays valid for the whole run.
std::string_view usageLine() { return usage; }

std::string_view helpText()
{
    // Put together on the first call and kept, since the function returns a view and a local
    // string would be gone by the time the caller reads it.
    static const std::string text = std::string(usage) + std::string(intro) + tools::optionHelp(optionTable) +
                                    std::string(details);
    return text;
}

} // namespace tarn::receiver
