#pragma once

#include <cstdint>

namespace tarn {

struct PhoneInfo;

// Ranges a value from the receiver must fall in before it is used. A value outside them is
// ignored without a reply.
namespace ReceiverValidation {

inline constexpr std::int64_t minHelloPixels = 320;
inline constexpr std::int64_t maxHelloPixels = 8192;
inline constexpr std::int64_t maxHelloArea = 40'000'000;
inline constexpr double minHelloScale = 1.0;
inline constexpr double maxHelloScale = 4.0;
inline constexpr double maxScrollStep = 100'000.0;

// 320...8192 pixels each way, at most 40 000 000 pixels, and a finite scale of 1...4.
bool acceptsHelloSize(const PhoneInfo& hello);

// Both finite and within 0...1 (the picture's edges included).
bool acceptsTouchPoint(double x, double y);

// Both finite, and neither larger than 100 000 pixels either way.
bool acceptsScrollStep(double dx, double dy);

} // namespace ReceiverValidation

} // namespace tarn
