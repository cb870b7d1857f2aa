#include "tarn-send/options.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "transport/wireless_security.h"

namespace tarn::send {

namespace {

using Failure = tl::unexpected<std::string>;

std::optional<std::uint16_t> parsePort(std::string_view text)
{
    unsigned value = 0;
    const auto* end = text.data() + text.size();
    auto [next, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || next != end || value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// "host:port" or "[v6-literal]:port".
std::optional<HostPortEndpoint> parseHostPort(std::string_view text)
{
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        return std::nullopt; // an IPv6 literal needs its brackets
    }
    auto port = parsePort(text.substr(colon + 1));
    if (host.empty() || !port) {
        return std::nullopt;
    }
    return HostPortEndpoint{std::string(host), *port};
}

std::optional<std::array<std::uint8_t, 32>> parseKey(std::string_view hex)
{
    std::array<std::uint8_t, 32> key{};
    if (hex.size() != key.size() * 2) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < key.size(); ++i) {
        auto [next, error] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, key[i], 16);
        if (error != std::errc() || next != hex.data() + 2 * i + 2) {
            return std::nullopt;
        }
    }
    return key;
}

std::optional<std::chrono::nanoseconds> parseSeconds(std::string_view text)
{
    double seconds = 0;
    auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // Up to a year, so that the conversion to nanoseconds cannot overflow.
    if (text.empty() || error != std::errc() || next != text.data() + text.size() || !std::isfinite(seconds) ||
        seconds <= 0 || seconds > 366.0 * 24 * 3600) {
        return std::nullopt;
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

} // namespace

tl::expected<Options, std::string> parseOptions(std::span<const std::string_view> arguments)
{
    std::set<std::string_view> seen;
    std::optional<std::string_view> tcp, wifi, psk, code, id, port, mode, quality, name, duration;
    bool usb = false;
    std::optional<std::string_view> udidText; // with --usb, when a UDID was given

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view option = arguments[i];
        if (!seen.insert(option).second) {
            return Failure(fmt::format("{} given twice", option));
        }
        if (option == "--usb") {
            usb = true;
            if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("--")) {
                udidText = arguments[++i];
            }
            continue;
        }
        std::optional<std::string_view>* slot = nullptr;
        if (option == "--tcp") {
            slot = &tcp;
        } else if (option == "--wifi") {
            slot = &wifi;
        } else if (option == "--psk") {
            slot = &psk;
        } else if (option == "--code") {
            slot = &code;
        } else if (option == "--id") {
            slot = &id;
        } else if (option == "--port") {
            slot = &port;
        } else if (option == "--mode") {
            slot = &mode;
        } else if (option == "--quality") {
            slot = &quality;
        } else if (option == "--name") {
            slot = &name;
        } else if (option == "--duration") {
            slot = &duration;
        } else {
            return Failure(fmt::format("unknown argument {}", option));
        }
        if (i + 1 >= arguments.size()) {
            return Failure(fmt::format("{} needs a value", option));
        }
        *slot = arguments[++i];
    }

    Options options;
    const int transports = (tcp ? 1 : 0) + (wifi ? 1 : 0) + (usb ? 1 : 0);
    if (transports != 1) {
        return Failure("give exactly one of --tcp, --wifi and --usb");
    }
    if ((psk || code || id) && !wifi) {
        return Failure("--psk, --code and --id go with --wifi");
    }
    if (port && !usb) {
        return Failure("--port goes with --usb");
    }
    if (tcp || wifi) {
        auto address = parseHostPort(tcp ? *tcp : *wifi);
        if (!address) {
            return Failure(fmt::format("{} is not HOST:PORT", tcp ? *tcp : *wifi));
        }
        options.endpointName = address->host;
        if (tcp) {
            options.transport = TcpTransport{*address};
        } else {
            if (!id || id->empty()) {
                return Failure("--wifi needs --id");
            }
            if (psk && code) {
                return Failure("give --code or --psk, not both");
            }
            std::string pairingCode;
            if (psk) {
                options.psk = parseKey(*psk);
                if (!options.psk) {
                    return Failure("--psk needs 64 hexadecimal digits");
                }
            } else if (code) {
                auto normalised = WirelessSecurity::normalize(*code);
                if (!normalised) {
                    return Failure("--code needs a pairing code of 20 characters from 2-9 and A-Z without I and O");
                }
                pairingCode = std::move(*normalised);
            }
            options.transport = WifiTransport{*address, std::move(pairingCode), std::string(*id)};
        }
    } else {
        auto devicePort = port ? parsePort(*port) : std::nullopt;
        if (!devicePort) {
            return Failure("--usb needs --port with a port number");
        }
        std::optional<std::string> udid;
        if (udidText) {
            udid = std::string(*udidText);
        }
        options.transport = UsbTransport{std::move(udid), *devicePort};
        options.endpointName = "iPhone / iPad";
    }
    if (mode) {
        auto parsed = captureModeFromText(*mode);
        if (!parsed) {
            return Failure("--mode is mirror or extend");
        }
        options.mode = *parsed;
    }
    if (quality) {
        auto parsed = streamQualityFromText(*quality);
        if (!parsed) {
            return Failure("--quality is best, balanced or fast");
        }
        options.quality = *parsed;
    }
    if (name) {
        if (name->empty()) {
            return Failure("--name must not be empty");
        }
        options.endpointName = std::string(*name);
    }
    if (duration) {
        options.duration = parseSeconds(*duration);
        if (!options.duration) {
            return Failure("--duration needs a positive number of seconds");
        }
    }
    return options;
}

} // namespace tarn::send
