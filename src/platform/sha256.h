#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarn {

// The SHA-256 digest of `bytes`. A pure function, safe on any thread; the platform library that
// computes it is linked in (tarn_crypto), so logic needs no crypto headers of its own.
std::array<std::uint8_t, 32> sha256(std::span<const std::byte> bytes);

} // namespace tarn
