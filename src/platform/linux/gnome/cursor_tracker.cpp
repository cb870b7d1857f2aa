/*
 * Turns the cursor metadata of several streams into one desktop position and one picture. report()
 * stores what a stream saw, then calls the listeners if something changed. location() picks among
 * the streams' last reports, while image() encodes the picture on first request and keeps the
 * result. Positions are held per stream, the picture once for all of them. The source built on top
 * shares ownership of the tracker, as do the watches it gives out.
 */
#include "platform/linux/gnome/cursor_tracker.h"

#include <algorithm>
#include <functional>
#include <span>
#include <vector>

#include "platform/linux/frames/cursor_png.h"

namespace tarn::gnome {

void CursorTracker::report(const void* stream, const Placement& placement, const pipewire::CursorMetadata& metadata)
{
    bool changed = false;
    {
        std::lock_guard lock(mutex);
        const auto known = streams.find(stream);
        const bool wasIn = known != streams.end() && known->second.inStream;
        // Copied now because streams[stream] below creates the entry or is about to be
        // overwritten.
        const GlobalPoint wasAt = known != streams.end() ? known->second.point : GlobalPoint{};
        Seen& seen = streams[stream];
        seen.placement = placement;
        seen.inStream = metadata.inStream;
        const double scale = placement.pixelsPerPoint > 0 ? placement.pixelsPerPoint : 1;
        // On a monitor at x = 1920 with 2 pixels per point, a pointer at stream pixel 300 lands at
        // 1920 + 150 = 2070.
        seen.point = {placement.bounds.x + metadata.x / scale, placement.bounds.y + metadata.y / scale};
        seen.order = ++reports;
        // A stream's first report always counts as a change. Movement counts only while the
        // pointer is in the stream, since the point means nothing otherwise.
        changed = known == streams.end() || wasIn != seen.inStream ||
                  (seen.inStream && (wasAt.x != seen.point.x || wasAt.y != seen.point.y));
        // The comparison is with the picture last taken from any stream, so the same one sent
        // again is not encoded again.
        if (metadata.inStream && metadata.bitmap && (!bitmap || *bitmap != *metadata.bitmap)) {
            bitmap = metadata.bitmap;
            bitmapPixelsPerPoint = scale;
            encoded = false;
            changed = true;
        }
    }
    if (!changed) {
        return;
    }
    // The listeners are called from a copy with no lock held, so one may ask for location() or
    // image(), or end a watch, without deadlock. The shared pointers keep each function alive
    // through the round even if its watch ends meanwhile.
    std::vector<Listener> told;
    {
        std::lock_guard lock(listenersMutex);
        for (const auto& [id, listener] : listeners) {
            told.push_back(listener);
        }
    }
    for (const auto& listener : told) {
        (*listener)();
    }
}

std::unique_ptr<CursorWatch> CursorTracker::watch(std::function<void()> changed)
{
    struct Watch final : CursorWatch {
        Watch(CursorTracker& tracker, std::uint64_t id) : tracker(tracker), id(id) {}
        ~Watch() override { tracker.forgetListener(id); }
        CursorTracker& tracker;
        const std::uint64_t id;
    };
    std::lock_guard lock(listenersMutex);
    const std::uint64_t id = ++nextListener;
    listeners.emplace(id, std::make_shared<const std::function<void()>>(std::move(changed)));
    return std::make_unique<Watch>(*this, id);
}

void CursorTracker::forgetListener(std::uint64_t id)
{
    std::lock_guard lock(listenersMutex);
    listeners.erase(id);
}

// The stream's last position no longer counts in location(). The picture stays, as it belongs to
// no single stream, and listeners are not called.
void CursorTracker::forget(const void* stream)
{
    std::lock_guard lock(mutex);
    streams.erase(stream);
}

std::optional<GlobalPoint> CursorTracker::location() const
{
    std::lock_guard lock(mutex);
    const Seen* newest = nullptr;
    for (const auto& [stream, seen] : streams) {
        if (seen.inStream && (newest == nullptr || seen.order > newest->order)) {
            newest = &seen;
        }
    }
    if (newest != nullptr) {
        return newest->point;
    }
    if (streams.empty()) {
        return std::nullopt;
    }
    // Off every captured monitor: left of all of them.
    int left = 0;
    // With monitors at -1920 and 0 the answer is x = -1001920. Starting from 0 keeps it far left
    // even when all bounds are positive.
    for (const auto& [stream, seen] : streams) {
        left = std::min(left, seen.placement.bounds.x);
    }
    return GlobalPoint{left - 1.0e6, 0};
}

std::optional<CursorImage> CursorTracker::image()
{
    std::lock_guard lock(mutex);
    if (!bitmap) {
        return std::nullopt;
    }
    if (!encoded) {
        // Set before trying, so a bitmap that is empty or fails to encode is not tried again on
        // each call; the answer stays empty until report() stores another.
        encoded = true;
        png.reset();
        if (bitmap->width > 0 && bitmap->height > 0) {
            CursorImage made{
                .png = frames::cursorPng(bitmap->width, bitmap->height, bitmap->argb),
                .width = bitmap->width / bitmapPixelsPerPoint,
                .height = bitmap->height / bitmapPixelsPerPoint,
                .hotX = bitmap->hotX / bitmapPixelsPerPoint,
                .hotY = bitmap->hotY / bitmapPixelsPerPoint,
            };
            if (!made.png.empty()) {
                made.contentHash =
                    frames::cursorHash(bitmap->width, bitmap->height, bitmap->hotX, bitmap->hotY, made.png);
                png = std::move(made);
            }
        }
    }
    return png;
}

namespace {

class TrackedCursorSource final : public CursorSource {
public:
    TrackedCursorSource(std::shared_ptr<CursorTracker> tracker, std::function<DesktopRect(std::uint32_t)> bounds)
        : tracker(std::move(tracker)), bounds(std::move(bounds))
    {
    }

    std::optional<GlobalPoint> pointerLocation() override { return tracker->location(); }
    DesktopRect displayBounds(std::uint32_t displayID) override { return bounds(displayID); }
    std::optional<CursorImage> cursorImage() override { return tracker->image(); }
    // The watch keeps the tracker it listens to.
    std::unique_ptr<CursorWatch> watch(std::function<void()> changed) override
    {
        // Members are destroyed in reverse order, so inner unregisters while the pointer above it
        // still keeps the tracker alive. Swapping the two could let the tracker go first.
        struct Kept final : CursorWatch {
            std::shared_ptr<CursorTracker> tracker;
            std::unique_ptr<CursorWatch> inner;
        };
        auto kept = std::make_unique<Kept>();
        kept->inner = tracker->watch(std::move(changed));
        kept->tracker = tracker;
        return kept;
    }

private:
    std::shared_ptr<CursorTracker> tracker;
    std::function<DesktopRect(std::uint32_t)> bounds;
};

} // namespace

std::shared_ptr<CursorSource> makeTrackedCursorSource(std::shared_ptr<CursorTracker> tracker,
                                                      std::function<DesktopRect(std::uint32_t)> displayBounds)
{
    return std::make_shared<TrackedCursorSource>(std::move(tracker), std::move(displayBounds));
}

} // namespace tarn::gnome
