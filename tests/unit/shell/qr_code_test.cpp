// The QR code of the pairing link: its picture read back module by module — size, quiet zone,
// the finder patterns and the format information, which names the error correction level.
#include <gtest/gtest.h>

#include <string>

#include "app/shell/qr_code.h"

namespace tarn::app {
namespace {

// A QR code picture read back: `modules` on a side (without the quiet zone).
struct ReadCode {
    const QImage& image;
    int modulePixels;
    int modules;

    // Whether module (x, y) of the symbol is dark; the quiet zone lies at negative and at
    // `modules` and beyond.
    bool dark(int x, int y) const
    {
        return image.pixelColor((x + qrQuietZone) * modulePixels, (y + qrQuietZone) * modulePixels).lightness() < 128;
    }

    // The 15 bits of format information next to the top-left finder, and their copy beside the
    // other two, as ISO/IEC 18004 places them (bit 0 first).
    std::pair<unsigned, unsigned> formatInformation() const
    {
        unsigned nearTopLeft = 0;
        unsigned besideTheOthers = 0;
        for (int bit = 0; bit < 15; ++bit) {
            const bool first = bit < 6    ? dark(8, bit)
                               : bit < 8 ? dark(8, bit + 1)
                               : bit == 8 ? dark(7, 8)
                                          : dark(14 - bit, 8);
            const bool second = bit < 8 ? dark(modules - 1 - bit, 8) : dark(8, modules - 15 + bit);
            nearTopLeft |= unsigned(first) << bit;
            besideTheOthers |= unsigned(second) << bit;
        }
        return {nearTopLeft, besideTheOthers};
    }
};

// The pairing link as the window's code holds it, and shorter and longer texts.
const std::string pairingLink = "https://192.168.178.24:47413/#t=Qm9vay1zaGVsZi1sYW1wLTI";

TEST(QrCodeTest, EveryModuleIsASolidSquareInsideAWhiteQuietZone)
{
    int previousSide = 0;
    for (const auto& text : {std::string("a"), pairingLink, std::string(300, 'x'), std::string(1200, 'y')}) {
        for (int modulePixels : {1, 3}) {
            SCOPED_TRACE(std::to_string(text.size()) + " bytes, " + std::to_string(modulePixels) + " px per module");
            auto image = qrCodeImage(text, modulePixels);
            ASSERT_TRUE(image) << image.error();
            ASSERT_EQ(image->width(), image->height());
            ASSERT_EQ(image->width() % modulePixels, 0);
            const int modules = image->width() / modulePixels - 2 * qrQuietZone;
            // Version v has 17 + 4v modules on a side.
            ASSERT_GE(modules, 21);
            ASSERT_EQ((modules - 17) % 4, 0) << modules;
            for (int y = 0; y < image->height(); ++y) {
                for (int x = 0; x < image->width(); ++x) {
                    const int moduleX = x / modulePixels - qrQuietZone;
                    const int moduleY = y / modulePixels - qrQuietZone;
                    const int value = qGray(image->pixel(x, y));
                    ASSERT_TRUE(value == 0 || value == 255) << x << "," << y << " is grey: smoothed";
                    ASSERT_EQ(value, qGray(image->pixel(x - x % modulePixels, y - y % modulePixels)))
                        << x << "," << y << " differs from the rest of its module";
                    if (moduleX < 0 || moduleY < 0 || moduleX >= modules || moduleY >= modules) {
                        ASSERT_EQ(value, 255) << x << "," << y << " in the quiet zone";
                    }
                }
            }
            if (modulePixels == 1) {
                EXPECT_GT(image->width(), previousSide) << "a longer text needs a larger code";
                previousSide = image->width();
            }
        }
    }
}

TEST(QrCodeTest, TheSymbolStandsUprightWithLevelMErrorCorrection)
{
    auto image = qrCodeImage(pairingLink, 2);
    ASSERT_TRUE(image) << image.error();
    const ReadCode code{*image, 2, image->width() / 2 - 2 * qrQuietZone};
    // A finder pattern at the top left, top right and bottom left: a dark ring, a light ring and
    // a dark 3×3 centre, with a light separator around it inside the symbol.
    for (auto [left, top] : {std::pair{0, 0}, std::pair{code.modules - 7, 0}, std::pair{0, code.modules - 7}}) {
        for (int y = -1; y <= 7; ++y) {
            for (int x = -1; x <= 7; ++x) {
                if (left + x < 0 || top + y < 0 || left + x >= code.modules || top + y >= code.modules) {
                    continue;
                }
                const int ring = std::max(std::abs(x - 3), std::abs(y - 3));
                EXPECT_EQ(code.dark(left + x, top + y), ring != 2 && ring != 4)
                    << "finder at " << left << "," << top << ", module " << x << "," << y;
            }
        }
    }
    // The one module that is dark in every QR code, right of the bottom-left finder's corner.
    EXPECT_TRUE(code.dark(8, code.modules - 8));
    const auto [nearTopLeft, besideTheOthers] = code.formatInformation();
    EXPECT_EQ(nearTopLeft, besideTheOthers);
    // Unmasked, the format's two top bits name the level: 00 is M (L is 01, Q 11, H 10).
    EXPECT_EQ((nearTopLeft ^ 0x5412u) >> 13, 0u) << std::hex << nearTopLeft;
}

TEST(QrCodeTest, WhatNoCodeCanHoldIsARefusalWithAReason)
{
    for (const auto& [text, modulePixels] : {std::pair{std::string(), 4}, std::pair{std::string(3000, 'z'), 1},
                                             std::pair{pairingLink, 0}, std::pair{pairingLink, 1000}}) {
        auto image = qrCodeImage(text, modulePixels);
        ASSERT_FALSE(image) << text.size() << " bytes at " << modulePixels;
        EXPECT_FALSE(image.error().empty());
    }
}

} // namespace
} // namespace tarn::app
