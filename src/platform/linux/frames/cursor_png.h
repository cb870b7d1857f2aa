#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarn::frames {

// A cursor picture as PNG (8-bit RGBA, straight alpha) from XFixes' pixels: one 32-bit
// premultiplied ARGB value per pixel, row by row. Empty when the size does not match the pixels
// or the encoder fails.
std::vector<std::byte> cursorPng(int width, int height, std::span<const std::uint32_t> argb);

// FNV-1a over the picture's size, hot spot and encoded bytes.
std::uint64_t cursorHash(int width, int height, int hotX, int hotY, std::span<const std::byte> png);

} // namespace tarn::frames
