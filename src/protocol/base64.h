#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace tarn {

// Standard Base64 (RFC 4648 alphabet, "=" padding), on one line.
std::string base64(std::span<const std::byte> bytes);

} // namespace tarn
