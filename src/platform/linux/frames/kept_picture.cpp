/*
 * Numbers the pictures of a stream and records what each one changed, so that a reused frame is
 * given just the pixels it lacks. changedAreas, changedWhole and filledElsewhere start a new
 * picture through next() and note through holds() which frame shows it. bringUpToDate compares a
 * frame's noted number with the newest and copies from the kept picture. No lock is taken here, so
 * calls on one object must not overlap.
 */
#include "platform/linux/frames/kept_picture.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace tarn::frames {

namespace {

// Frames remembered at most; a stream's pool holds far fewer. Past it, all are forgotten (and
// copied whole once), which keeps the list from growing with frames that went away.
constexpr std::size_t maxFrames = 64;

PixelRect boundingBox(PixelRect a, PixelRect b)
{
    const int left = std::min(a.x, b.x);
    const int top = std::min(a.y, b.y);
    return {left, top, std::max(a.x + a.width, b.x + b.width) - left, std::max(a.y + a.height, b.y + b.height) - top};
}

} // namespace

void ChangedAreas::add(PixelRect area)
{
    const PixelRect aligned = evenAligned(area, width, height);
    if (aligned.empty() || isWhole) {
        return;
    }
    // The new area joins the box too: a 17th area leaves one rectangle around all 17, and later
    // areas are listed beside it again.
    if (count == maxAreas) {
        PixelRect box = aligned;
        for (const PixelRect& each : areas()) {
            box = boundingBox(box, each);
        }
        list[0] = box;
        count = 1;
        return;
    }
    list[static_cast<std::size_t>(count++)] = aligned;
}

void ChangedAreas::clear()
{
    isWhole = false;
    count = 0;
}

bool ChangedAreas::mostOfThePicture() const
{
    if (isWhole) {
        return true;
    }
    // Overlapping areas count twice. For 1920 × 1080 the sum has to exceed 1,036,800 pixels.
    std::int64_t covered = 0;
    for (const PixelRect& each : areas()) {
        covered += each.area();
    }
    // Part by part costs a round trip per part and rows too short for the fastest copies; past
    // half the picture the whole one is as cheap.
    return 2 * covered > std::int64_t{width} * height;
}

KeptPicture::KeptPicture(PixelFormat format, int width, int height) : kept(format, width, height)
{
    holding.reserve(maxFrames);
}

// Numbers start at 1, which leaves 0 for a frame not known to show anything. The slot still holds
// an older picture's change (17 reuses that of 1), so the caller must set it.
KeptPicture::Change& KeptPicture::next()
{
    ++newest;
    return changes[newest % historyLength];
}

void KeptPicture::changedAreas(std::span<const PixelRect> areas)
{
    assert(isCurrent && areas.size() <= ChangedAreas::maxAreas);
    Change& change = next();
    change.whole = false;
    change.count = static_cast<int>(std::min<std::size_t>(areas.size(), ChangedAreas::maxAreas));
    std::copy_n(areas.begin(), change.count, change.areas.begin());
    holds(kept, newest);
}

void KeptPicture::changedWhole()
{
    next().whole = true;
    isCurrent = true;
    holds(kept, newest);
}

void KeptPicture::filledElsewhere(const VideoFrame& frame)
{
    next().whole = true;
    isCurrent = false;
    holds(frame, newest);
}

void KeptPicture::bringUpToDate(VideoFrame& frame)
{
    assert(isCurrent);
    const auto found = std::find_if(holding.begin(), holding.end(), [&](const auto& each) { return each.first == &frame; });
    const std::uint64_t shown = found != holding.end() ? found->second : 0;
    if (shown == newest) {
        return;
    }
    // A frame at 5 with the newest at 8 needs changes 6, 7 and 8; a single whole one among them
    // forces the full copy.
    bool whole = shown == 0 || newest - shown >= historyLength;
    for (std::uint64_t n = shown + 1; !whole && n <= newest; ++n) {
        whole = changes[n % historyLength].whole;
    }
    if (whole) {
        for (int plane = 0; plane < kept.planeCount(); ++plane) {
            std::memcpy(frame.plane(plane).data(), kept.plane(plane).data(), kept.plane(plane).size());
        }
    } else {
        // The source already shows the newest picture, so the order of the copies does not affect
        // the result.
        for (std::uint64_t n = shown + 1; n <= newest; ++n) {
            const Change& change = changes[n % historyLength];
            for (int i = 0; i < change.count; ++i) {
                copyArea(kept, frame, change.areas[static_cast<std::size_t>(i)]);
            }
        }
    }
    holds(frame, newest);
}

void KeptPicture::holds(const VideoFrame& frame, std::uint64_t picture)
{
    const auto found = std::find_if(holding.begin(), holding.end(), [&](const auto& each) { return each.first == &frame; });
    if (found != holding.end()) {
        found->second = picture;
        return;
    }
    // Clearing keeps the reserved room, so the list never reallocates.
    if (holding.size() == maxFrames) {
        holding.clear();
    }
    holding.emplace_back(&frame, picture);
}

} // namespace tarn::frames
