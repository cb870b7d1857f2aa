#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarn {

// The longest name deviceNameFromUserAgent gives, in bytes.
inline constexpr std::size_t maxDeviceNameLength = 64;

// A short name for the device and browser a User-Agent field describes, as the sender shows it:
// "SM-X200 · Chrome", "iPad · Safari", "Linux · Firefox". iPads ask for desktop pages as Macs, so
// a Mac is "Mac or iPad". Printable text of at most maxDeviceNameLength bytes, never empty
// ("Browser" when nothing is recognised).
std::string deviceNameFromUserAgent(std::string_view userAgent);

} // namespace tarn
