#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/connection.h"

namespace tarn::tools {

// Values the tools read from their command lines. Each takes the whole word and gives nothing
// unless all of it is the value.

// A TCP port, 0 to 65535, in decimal digits alone (no sign, no spaces).
std::optional<std::uint16_t> parsePort(std::string_view text);

// "HOST:PORT" or "[IPV6]:PORT". A bare IPv6 address is refused: its last colon cannot be told
// from the one before the port.
std::optional<HostPort> parseHostPort(std::string_view text);

// The same form back: 127.0.0.1:5000, [::1]:5000.
std::string formatHostPort(const HostPort& address);

// The value of one hexadecimal digit, either case.
std::optional<int> hexDigit(char c);

// A 32-byte key written as 64 hexadecimal digits, either case.
std::optional<std::array<std::uint8_t, 32>> parseKeyHex(std::string_view text);

} // namespace tarn::tools
