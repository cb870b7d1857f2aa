#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/cursor_source.h"
#include "platform/linux/pipewire/cursor_metadata.h"

namespace tarn::gnome {

// Where the pointer is and what it looks like, as the running screen casts report it in their
// cursor metadata. On Wayland no program may ask for the pointer globally: only a screen cast of
// the monitor under it knows, so the cursor follows the capture streams. Thread-safe: streams
// report from their PipeWire threads, the overlays ask from their queues.
class CursorTracker {
public:
    // Where a stream's pixels lie on the desktop: its monitor's logical rectangle, and how many
    // stream pixels make one logical pixel.
    struct Placement {
        DesktopRect bounds;
        double pixelsPerPoint = 1;
    };

    void report(const void* stream, const Placement& placement, const pipewire::CursorMetadata& metadata);
    void forget(const void* stream);

    // The pointer on the desktop, from the stream that last saw it over its monitor. When every
    // stream says it is elsewhere, a point outside all of them; nothing before any report.
    std::optional<GlobalPoint> location() const;
    // The latest picture as PNG, in logical pixels; nothing before one came or when it cannot be encoded.
    std::optional<CursorImage> image();
    // Calls `changed`, on the reporting stream's thread, after each report that moved the pointer,
    // took it into or out of a stream, or brought a new picture; until the watch is destroyed,
    // which must happen before the tracker's end.
    std::unique_ptr<CursorWatch> watch(std::function<void()> changed);

private:
    struct Seen {
        Placement placement;
        bool inStream = false;
        GlobalPoint point;
        std::uint64_t order = 0;
    };

    using Listener = std::shared_ptr<const std::function<void()>>;
    void forgetListener(std::uint64_t id);

    std::mutex listenersMutex; // never held with `mutex`, nor while a listener runs
    std::map<std::uint64_t, Listener> listeners;
    std::uint64_t nextListener = 0;

    mutable std::mutex mutex;
    std::map<const void*, Seen> streams;
    std::uint64_t reports = 0;
    std::optional<pipewire::CursorBitmap> bitmap; // the newest picture
    double bitmapPixelsPerPoint = 1;
    bool encoded = false;                      // `png` is of `bitmap`
    std::optional<CursorImage> png;
};

// The cursor source of a GNOME on Wayland desktop: the tracker's pointer, and the displays'
// rectangles from `displayBounds`.
std::shared_ptr<CursorSource> makeTrackedCursorSource(std::shared_ptr<CursorTracker> tracker,
                                                      std::function<DesktopRect(std::uint32_t)> displayBounds);

} // namespace tarn::gnome
