#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/focused_input.h"

namespace tarn {

// The pointer's picture as the receiver draws it.
struct CursorImage {
    std::vector<std::byte> png;
    // In desktop pixels; the hot spot from the image's top left.
    double width = 0;
    double height = 0;
    double hotX = 0;
    double hotY = 0;
    // Equal for equal pictures (size, hot spot and pixels) within one run of the program.
    std::uint64_t contentHash = 0;
};

// Tells of the pointer's changes while it exists (see CursorSource::watch); destroying it stops that,
// after a call already under way.
class CursorWatch {
public:
    virtual ~CursorWatch() = default;
};

// Where the desktop's pointer is and what it looks like, for the cursor overlay.
// Thread-safe: the overlays of several sessions ask from their own queues, about 120 times a
// second for the location and 30 for the image, so every call is cheap when nothing changed.
class CursorSource {
public:
    virtual ~CursorSource() = default;

    // The pointer in global desktop coordinates; nothing when it cannot be read.
    virtual std::optional<GlobalPoint> pointerLocation() = 0;
    // A display's rectangle as the capture service names it; empty when it is gone.
    virtual DesktopRect displayBounds(std::uint32_t displayID) = 0;
    // The current cursor picture as PNG; nothing when there is none or it cannot be encoded.
    virtual std::optional<CursorImage> cursorImage() = 0;
    // Calls `changed` (on a thread of the source's; it must only post) whenever the pointer may have
    // moved or its picture may have changed, until the watch is destroyed. Nothing when this source
    // cannot tell: then only looking at it regularly finds changes.
    virtual std::unique_ptr<CursorWatch> watch(std::function<void()> changed) = 0;
};

} // namespace tarn
