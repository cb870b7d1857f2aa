#include "app/shell/qr_code.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <qrencode.h>

namespace tarn::app {

namespace {

struct QrCodeFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

// Far more than a window shows; it keeps the picture's size within what QImage can hold.
constexpr long long maxSide = 8192;

} // namespace

tl::expected<QImage, std::string> qrCodeImage(std::string_view text, int modulePixels)
{
    if (text.empty()) {
        return tl::make_unexpected(std::string("a QR code needs some text"));
    }
    if (modulePixels < 1) {
        return tl::make_unexpected(std::string("a QR code module needs at least one pixel"));
    }
    // Byte mode for every byte: the text is taken exactly as given, NULs and all.
    errno = 0;
    std::unique_ptr<QRcode, QrCodeFree> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_M));
    if (!code) {
        return tl::make_unexpected(errno == ERANGE ? std::string("the text is too long for a QR code")
                                                   : std::string("no QR code: ") + std::strerror(errno));
    }
    const int modules = code->width;
    const long long wanted = static_cast<long long>(modules + 2 * qrQuietZone) * modulePixels;
    if (wanted > maxSide) {
        return tl::make_unexpected(std::string("the QR code's picture would be too large"));
    }
    const int side = static_cast<int>(wanted);
    QImage image(side, side, QImage::Format_Grayscale8);
    if (image.isNull()) {
        return tl::make_unexpected(std::string("no memory for the QR code's picture"));
    }
    image.fill(255);
    for (int y = 0; y < modules; ++y) {
        const unsigned char* row = code->data + static_cast<std::ptrdiff_t>(y) * modules;
        const int top = (y + qrQuietZone) * modulePixels;
        for (int x = 0; x < modules; ++x) {
            // The low bit of each byte is the module's colour; the others say what part it is.
            if ((row[x] & 1) == 0) {
                continue;
            }
            const int left = (x + qrQuietZone) * modulePixels;
            for (int line = top; line < top + modulePixels; ++line) {
                std::memset(image.scanLine(line) + left, 0, static_cast<std::size_t>(modulePixels));
            }
        }
    }
    return image;
}

} // namespace tarn::app
