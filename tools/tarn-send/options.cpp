/*
 * Turns the command line's words into one Options value in stages, stopping at the first failure
 * with a short reason. The parser stores raw words in Given through the functions in optionTable,
 * checkCombination tests which were given together, and readTransport and readSettings convert
 * them into typed values. The combination check has to come first, because readTransport
 * dereferences options it has proved present. readTransport has to run before readSettings, since
 * it writes a default endpointName that --name replaces.
 */
#include "tarn-send/options.h"

#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/argument_values.h"
#include "common/command_line.h"
#include "transport/wireless_security.h"

namespace tarn::send {

namespace {

using Failure = tl::unexpected<std::string>;
using tools::CommandOption;
using tools::OptionValue;

// The words of the command line as given; the rules between them are checked once all are read.
struct Given {
    // These view the argument text rather than copying it, so a Given must not outlive the
    // arguments; what goes into Options is copied to strings. An empty optional means the option
    // was absent, an empty view that it was given as an empty word.
    std::optional<std::string_view> tcp, wifi, psk, pskFile, code, codeFile, id, port, mode, quality, name, duration;
    // Kept apart from udid because --usb may come without a value: udid is then empty although the
    // transport was chosen.
    bool usb = false;
    std::optional<std::string_view> udid; // with --usb, when one was given
    bool testPattern = false;
};

// The member to fill is a template argument, so each option that only stores its word gets its own
// plain function for optionTable. It rejects nothing: the later stages judge the content.
template <std::optional<std::string_view> Given::*slot>
std::optional<std::string> keep(Given& given, std::optional<std::string_view> value)
{
    given.*slot = value;
    return std::nullopt;
}

std::optional<std::string> keepTestPattern(Given& given, std::optional<std::string_view>)
{
    given.testPattern = true;
    return std::nullopt;
}

std::optional<std::string> keepUsb(Given& given, std::optional<std::string_view> udid)
{
    given.usb = true;
    given.udid = udid;
    return std::nullopt;
}

// helpText prints these same rows. The array's size has to match their number: a row too many does
// not compile, and a row too few leaves a blank entry at the end. The usage line in options.h is
// separate text, so a new option has to be added there too.
constexpr std::array<CommandOption<Given>, 14> optionTable{{
    {"--tcp", OptionValue::required, "HOST:PORT", "stream over plain TCP to the receiver at HOST:PORT",
     keep<&Given::tcp>},
    {"--wifi", OptionValue::required, "HOST:PORT", "stream over TLS with a pre-shared key to the receiver at HOST:PORT",
     keep<&Given::wifi>},
    {"--id", OptionValue::required, "INSTALL_ID", "the receiver's install ID, the TLS identity (with --wifi)",
     keep<&Given::id>},
    {"--code", OptionValue::required, "CODE",
     "the receiver's pairing code (with --wifi; default: the code kept for the install ID)", keep<&Given::code>},
    {"--code-file", OptionValue::required, "FILE",
     "the pairing code as the first line of FILE, - for standard input (with --wifi)", keep<&Given::codeFile>},
    {"--psk", OptionValue::required, "HEX64", "the pre-shared key itself, as 64 hex digits (with --wifi)",
     keep<&Given::psk>},
    {"--psk-file", OptionValue::required, "FILE",
     "the pre-shared key as the first line of FILE, - for standard input (with --wifi)", keep<&Given::pskFile>},
    {"--usb", OptionValue::optional, "[UDID]", "stream over the cable to this device (default: the first attached)",
     keepUsb},
    {"--port", OptionValue::required, "PORT", "the receiver's port on the device (with --usb)", keep<&Given::port>},
    {"--mode", OptionValue::required, "mirror|extend", "what the receiver shows (default mirror)", keep<&Given::mode>},
    {"--quality", OptionValue::required, "best|balanced|fast", "the encoder's quality (default best)",
     keep<&Given::quality>},
    {"--name", OptionValue::required, "NAME", "the receiver's name in status lines (default: the host)",
     keep<&Given::name>},
    {"--duration", OptionValue::required, "SECONDS", "end after this long", keep<&Given::duration>},
    {"--test-pattern", OptionValue::none, "", "fill the extended screen with the moving test pattern (with --mode extend)",
     keepTestPattern},
}};

constexpr tools::CommandLineRules rules{.unknownWord = "unknown argument", .inlineValues = false, .refuseRepeats = true};

std::optional<std::chrono::nanoseconds> parseSeconds(std::string_view text)
{
    double seconds = 0;
    // from_chars takes no leading space or plus sign and stops at the first character that does
    // not fit, so next must reach the end: "90" passes, "90s" does not. It also accepts "inf" and
    // "nan", which is why isfinite is tested.
    auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // Up to a year, so that the conversion to nanoseconds cannot overflow.
    if (text.empty() || error != std::errc() || next != text.data() + text.size() || !std::isfinite(seconds) ||
        seconds <= 0 || seconds > 366.0 * 24 * 3600) {
        return std::nullopt;
    }
    // The largest input, 31,622,400 seconds, becomes about 3.2e16 nanoseconds, well under the
    // 9.2e18 that 64 bits hold. Fractions count, so "1.5" gives 1,500,000,000.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

// Which options go together.
std::optional<std::string> checkCombination(const Given& given)
{
    const int transports = (given.tcp ? 1 : 0) + (given.wifi ? 1 : 0) + (given.usb ? 1 : 0);
    // None and more than one fail alike. Past this point exactly one is set, which lets
    // readTransport dereference given.wifi once --usb and --tcp are ruled out.
    if (transports != 1) {
        return "give exactly one of --tcp, --wifi and --usb";
    }
    if ((given.psk || given.code || given.id) && !given.wifi) {
        return "--psk, --code and --id go with --wifi";
    }
    if ((given.pskFile || given.codeFile) && !given.wifi) {
        return "--psk-file and --code-file go with --wifi";
    }
    if (given.port && !given.usb) {
        return "--port goes with --usb";
    }
    return std::nullopt;
}

// At most one of --code, --code-file, --psk and --psk-file.
std::optional<std::string> checkOneSecret(const Given& given)
{
    using Secret = std::pair<std::optional<std::string_view>, std::string_view>;
    // The order here sets the order in the message: --psk with --code gives "give --code or --psk,
    // not both", whichever came first on the command line.
    const std::array<Secret, 4> secrets{{
        {given.code, "--code"}, {given.codeFile, "--code-file"}, {given.psk, "--psk"}, {given.pskFile, "--psk-file"}}};
    std::vector<std::string_view> named;
    for (const auto& [value, name] : secrets) {
        if (value) {
            named.push_back(name);
        }
    }
    if (named.size() == 2) {
        return fmt::format("give {} or {}, not both", named[0], named[1]);
    }
    if (named.size() > 2) {
        return "give only one of --code, --code-file, --psk and --psk-file";
    }
    return std::nullopt;
}

// The text of an option given on the command line (`value`) or in a file (`file`, of
// `fileOption`); nothing when neither was given.
tl::expected<std::optional<std::string>, std::string> secretText(std::optional<std::string_view> value,
                                                                 std::optional<std::string_view> file,
                                                                 std::string_view fileOption,
                                                                 const SecretFileReader& readSecret)
{
    if (value) {
        return std::optional<std::string>(*value);
    }
    // Success with an empty optional: an absent option is no error, and the caller can tell it
    // from a secret that was given but is empty.
    if (!file) {
        return std::optional<std::string>();
    }
    auto text = readSecret(*file);
    if (!text) {
        return Failure(fmt::format("{} {} cannot be read: {}", fileOption, *file, text.error()));
    }
    return std::optional<std::string>(std::move(*text));
}

// --wifi with --id and one of --psk, --psk-file, --code and --code-file, or none of them.
tl::expected<WifiTransport, std::string> wifiTransport(const Given& given, HostPortEndpoint address, Options& options,
                                                       const SecretFileReader& readSecret)
{
    if (!given.id || given.id->empty()) {
        return Failure("--wifi needs --id");
    }
    // Runs before any secret is read, so a conflicting command line is refused without touching a
    // file or standard input.
    if (auto error = checkOneSecret(given)) {
        return Failure(*error);
    }
    // At most one of the four options is left, so these two calls read at most one file between
    // them and at most one can fail.
    auto psk = secretText(given.psk, given.pskFile, "--psk-file", readSecret);
    auto code = secretText(given.code, given.codeFile, "--code-file", readSecret);
    if (!psk || !code) {
        return Failure(psk ? code.error() : psk.error());
    }
    // Stays empty both when a raw key is given and when no secret is; options.psk tells the two
    // apart.
    std::string pairingCode;
    if (*psk) {
        options.psk = tools::parseKeyHex(**psk);
        if (!options.psk) {
            return Failure("--psk needs 64 hexadecimal digits");
        }
    } else if (*code) {
        auto normalised = WirelessSecurity::normalize(**code);
        if (!normalised) {
            return Failure("--code needs a pairing code of 20 characters from 2-9 and A-Z without I and O");
        }
        pairingCode = std::move(*normalised);
    }
    return WifiTransport{std::move(address), std::move(pairingCode), std::string(*given.id)};
}

// The transport, and the session's name as the transport gives it.
tl::expected<void, std::string> readTransport(const Given& given, Options& options, const SecretFileReader& readSecret)
{
    if (given.usb) {
        // A missing port and one that does not parse both become nullopt here, so they share one
        // message with port 0.
        const auto devicePort = given.port ? tools::parsePort(*given.port) : std::nullopt;
        if (!devicePort || *devicePort == 0) {
            return Failure("--usb needs --port with a port number");
        }
        options.transport = UsbTransport{given.udid ? std::optional<std::string>(*given.udid) : std::nullopt, *devicePort};
        options.endpointName = "iPhone / iPad";
        return {};
    }
    const std::string_view text = given.tcp ? *given.tcp : *given.wifi;
    const auto address = tools::parseHostPort(text);
    if (!address || address->port == 0) {
        return Failure(fmt::format("{} is not HOST:PORT", text));
    }
    options.endpointName = address->host;
    HostPortEndpoint endpoint{address->host, address->port};
    if (given.tcp) {
        options.transport = TcpTransport{std::move(endpoint)};
        return {};
    }
    // options is passed along because a raw key goes into options.psk, not into the WifiTransport
    // returned here.
    auto wifi = wifiTransport(given, std::move(endpoint), options, readSecret);
    if (!wifi) {
        return Failure(wifi.error());
    }
    options.transport = std::move(*wifi);
    return {};
}

// --mode, --quality, --name and --duration.
tl::expected<void, std::string> readSettings(const Given& given, Options& options)
{
    if (given.mode) {
        auto parsed = captureModeFromText(*given.mode);
        if (!parsed) {
            return Failure("--mode is mirror or extend");
        }
        options.mode = *parsed;
    }
    if (given.quality) {
        auto parsed = streamQualityFromText(*given.quality);
        if (!parsed) {
            return Failure("--quality is best, balanced or fast");
        }
        options.quality = *parsed;
    }
    if (given.name) {
        if (given.name->empty()) {
            return Failure("--name must not be empty");
        }
        options.endpointName = std::string(*given.name);
    }
    options.testPattern = given.testPattern;
    if (given.duration) {
        options.duration = parseSeconds(*given.duration);
        // duration is also empty when the option is absent, so the test belongs inside this
        // branch, where empty can only mean that parseSeconds refused the text.
        if (!options.duration) {
            return Failure("--duration needs a positive number of seconds");
        }
    }
    return {};
}

} // namespace

tl::expected<Options, std::string> parseOptions(std::span<const std::string_view> arguments,
                                                const SecretFileReader& readSecret)
{
    Given given;
    if (auto read = tools::parseCommandLine(optionTable, arguments, rules, given); !read) {
        return Failure(read.error());
    }
    if (auto error = checkCombination(given)) {
        return Failure(*error);
    }
    // Both stages below fill this in place; on a failure only the reason is returned, so no
    // half-filled value reaches the caller.
    Options options;
    if (auto transport = readTransport(given, options, readSecret); !transport) {
        return Failure(transport.error());
    }
    if (auto settings = readSettings(given, options); !settings) {
        return Failure(settings.error());
    }
    return options;
}

std::string helpText()
{
    // -h and --version have no row in optionTable, so their lines are written by hand after the
    // generated ones.
    return std::string(usage) +
           "\n\nStreams this desktop to one receiver until SIGINT, SIGTERM, --duration or the end of the session.\n\n" +
           tools::optionHelp(optionTable) +
           "  -h, --help            this text\n"
           "  --version             the program's version\n"
           "Exit status: 0 after SIGINT, SIGTERM or --duration; 1 without a key for --wifi; 2 when the\n"
           "session ended; 64 for bad arguments.\n";
}

} // namespace tarn::send
