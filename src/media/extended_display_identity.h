#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/media_pipeline.h"

namespace tarn {

// How a receiver's screen is presented to the desktop in extend mode. The desktop remembers a
// monitor by its name, serial and size, so these rules decide what it recognises again.
struct ExtendedDisplayIdentity {
    std::string name;
    std::uint32_t serial = 0;
    // The key of the receiver's remembered place ("displayOrigin." + key).
    std::string receiverKey;
    // The display's mode: the receiver's pixels, each side rounded down to even (half of it is
    // the size in points the display is known by, as on desktops with a 2× scale).
    int pixelsWide = 0;
    int pixelsHigh = 0;
    bool portrait = false;
    double widthMillimetres = 0;
    double heightMillimetres = 0;

    int pointsWide() const { return pixelsWide / 2; }
    int pointsHigh() const { return pixelsHigh / 2; }
};

// The name endpoints get when the device's own name is not known: the display then takes the
// name from the hello. Fixed text: the controller names such endpoints so.
inline constexpr std::string_view genericEndpointName = "iPhone / iPad";

// The identity for a receiver's hello in a session with that endpoint name and serial:
//  - name "Tarn Display · " + the hello's device (or "device") when the endpoint name starts with
//    genericEndpointName, else + the endpoint name;
//  - serial as given when landscape, with its top bit flipped when portrait, so the two
//    orientations are two monitors to the desktop;
//  - receiver key: the hello's install id, else "serial-" + the serial as eight hex digits;
//  - 147 × 68 mm when landscape, 68 × 147 mm when portrait.
ExtendedDisplayIdentity extendedDisplayIdentity(const ReceiverScreen& hello, std::string_view endpointName,
                                                std::uint32_t displaySerial);

// "phone hello: 2388x1668 @2.0x": the scale in its shortest form with at least one decimal.
std::string phoneHelloLine(const ReceiverScreen& hello);

} // namespace tarn
