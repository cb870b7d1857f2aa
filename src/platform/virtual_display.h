#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <tl/expected.hpp>

namespace tarn {

// A point in the desktop's coordinates: pixels, the main display's top-left corner at (0, 0), y
// growing downwards. Displays left of or above the main one have negative coordinates.
struct DisplayPoint {
    double x = 0;
    double y = 0;

    bool operator==(const DisplayPoint&) const = default;
};

// What a virtual display is made with. The identity (name, vendor, product, serial, physical size)
// is how the desktop tells one receiver's screen from another's, so it must stay as given.
struct VirtualDisplayDescriptor {
    std::string name;
    int pixelsWide = 0; // the one mode's size
    int pixelsHigh = 0;
    double refreshRate = 60.0;
    std::uint32_t vendorID = 20547;
    std::uint32_t productID = 20307;
    std::uint32_t serial = 0;
    double widthMillimetres = 0;
    double heightMillimetres = 0;
    // Where the display is first placed; none: right of the main display.
    std::optional<DisplayPoint> origin;
};

// A display that exists only for a receiver: one mode of the receiver's pixel size, placed in the
// desktop's arrangement like a plugged-in monitor. Destroying it removes it from the desktop.
//
// Any thread, one call at a time (the session's queue calls it). Each call is at most a round
// trip or one configuration transaction with the display server. Configuration results are 0 on
// success and the server's error code otherwise; the caller logs them, nothing more.
class VirtualDisplay {
public:
    virtual ~VirtualDisplay() = default;

    // The identifier the capture service lists it under.
    virtual std::uint32_t displayID() const = 0;

    // Its top-left corner now; none when it is gone from the desktop (the desktop ended it on its
    // own: this is how that shows).
    virtual std::optional<DisplayPoint> origin() = 0;
    // Moves it; the desktop may settle it elsewhere (read origin() again).
    virtual int setOrigin(std::int32_t x, std::int32_t y) = 0;

    // True when it shows the same area as another display (a mirror set).
    virtual bool isMirrored() = 0;
    // Takes it out of any mirror set, so that it extends the desktop.
    virtual int detachFromMirrors() = 0;

    // True when the display shows its own mode now; none when the modes cannot be read.
    virtual std::optional<bool> modeSelected() = 0;
    // Selects its own mode again.
    virtual int selectMode() = 0;
};

// Why no virtual display was made: std::errc::not_supported when this desktop cannot add displays
// at all, another code when it refused this one. `reason` says why in the desktop's own terms (a
// sentence for the log, e.g. the largest screen the display server allows); empty when there is
// nothing to add.
struct VirtualDisplayFailure {
    VirtualDisplayFailure(std::error_code code, std::string reason = {}) : code(code), reason(std::move(reason)) {}

    std::error_code code;
    std::string reason;
};

// Makes virtual displays. The first use of a factory removes what an earlier run of the program
// left behind (a crashed sender's displays). Called on a session's queue; several sessions may
// share one factory.
class VirtualDisplayFactory {
public:
    virtual ~VirtualDisplayFactory() = default;

    // A display that exists on the desktop when this returns, or why there is none.
    virtual tl::expected<std::shared_ptr<VirtualDisplay>, VirtualDisplayFailure>
    create(const VirtualDisplayDescriptor& descriptor) = 0;
    // How many of its displays' pixels make one unit of the desktop's coordinates, in which
    // origins are given and remembered: 1 where the desktop counts in pixels (X11), 2 where the
    // displays are made at scale 2 (GNOME's virtual monitors, whose size is then in points).
    virtual int pixelsPerPoint() const = 0;
};

} // namespace tarn
