#pragma once

#include <string>
#include <string_view>

#include <QImage>
#include <tl/expected.hpp>

namespace tarn::app {

// The QR code of `text`'s bytes (byte mode, error correction level M, the smallest version that
// holds them) as a black-on-white image: every module a square of `modulePixels` pixels, with the
// quiet zone of four light modules on every side that scanners need. Crisp by construction: no
// pixel is shared between modules. Fails with a readable reason when the text is empty or too
// long for any QR code.
tl::expected<QImage, std::string> qrCodeImage(std::string_view text, int modulePixels);

// The light modules around a QR code that every side keeps free.
inline constexpr int qrQuietZone = 4;

} // namespace tarn::app
