/*
 * Derives from a receiver's hello what the desktop is told about its extended display, and formats
 * the hello for the log.
 */
#include "media/extended_display_identity.h"

#include <fmt/format.h>

namespace tarn {

namespace {

// Fixed texts: the desktop lists the display under this name.
constexpr std::string_view displayNamePrefix = "Tarn Display · ";
constexpr std::uint32_t portraitSerialBit = 0x80000000u;

} // namespace

ExtendedDisplayIdentity extendedDisplayIdentity(const ReceiverScreen& hello, std::string_view endpointName,
                                                std::uint32_t displaySerial)
{
    ExtendedDisplayIdentity identity;
    identity.pixelsWide = static_cast<int>(hello.pixelsWide / 2 * 2);
    identity.pixelsHigh = static_cast<int>(hello.pixelsHigh / 2 * 2);
    // Orientation comes from the pixels as received, before rounding; a square screen counts as
    // landscape.
    identity.portrait = hello.pixelsWide < hello.pixelsHigh;
    const std::string_view device = hello.deviceName.empty() ? std::string_view("device") : hello.deviceName;
    identity.name = std::string(displayNamePrefix) +
                    std::string(endpointName.starts_with(genericEndpointName) ? device : endpointName);
    // Flipping one bit keeps the two orientations apart and can be undone: 0x00000001 becomes
    // 0x80000001 in portrait. The receiver key below uses the unflipped serial, so both
    // orientations share one remembered place.
    identity.serial = identity.portrait ? displaySerial ^ portraitSerialBit : displaySerial;
    identity.receiverKey = hello.installID ? *hello.installID : fmt::format("serial-{:08x}", displaySerial);
    identity.widthMillimetres = identity.portrait ? 68 : 147;
    identity.heightMillimetres = identity.portrait ? 147 : 68;
    return identity;
}

std::string phoneHelloLine(const ReceiverScreen& hello)
{
    std::string scale = fmt::format("{}", hello.scale);
    // A whole scale such as 2 prints as "2" and gets ".0"; a text with a point, an exponent, or
    // the n of "inf" or "nan" stays as it is.
    if (scale.find_first_of(".en") == std::string::npos) {
        scale += ".0";
    }
    return fmt::format("phone hello: {}x{} @{}x", hello.pixelsWide, hello.pixelsHigh, scale);
}

} // namespace tarn
