/*
 * Turns words of a command line into ports, addresses and keys, and addresses back into text.
 * parseHostPort() leaves the part after the last colon to parsePort(), and parseKeyHex() builds
 * each byte from two hexDigit() results. A failure gives no value and no reason, so the message is
 * up to the caller.
 */
#include "common/argument_values.h"

#include <charconv>

namespace tarn::tools {

std::optional<int> hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> parsePort(std::string_view text)
{
    unsigned value = 0;
    const auto* end = text.data() + text.size();
    const auto [next, error] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character that is no digit and still succeeds: "80x" gives 80,
    // and only `next` shows the rest.
    if (text.empty() || error != std::errc() || next != end || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<HostPort> parseHostPort(std::string_view text)
{
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find_first_of(":[]") != std::string_view::npos) {
        // "::1:5000" ends here, since its host part "::1" still holds colons; "[::1]:5000" passes
        // as "::1".
        return std::nullopt;
    }
    const auto port = parsePort(text.substr(colon + 1));
    if (host.empty() || !port) {
        return std::nullopt;
    }
    return HostPort{std::string(host), *port};
}

std::string formatHostPort(const HostPort& address)
{
    const bool v6 = address.host.find(':') != std::string::npos;
    return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

std::optional<std::array<std::uint8_t, 32>> parseKeyHex(std::string_view text)
{
    std::array<std::uint8_t, 32> key{};
    // The exact length keeps both indexes below within the text.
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

} // namespace tarn::tools
