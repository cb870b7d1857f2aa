#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "platform/linux/frames/frame_conversion.h"
#include "platform/video_frame.h"

namespace tarn::frames {

// The areas of a picture that changed since its last frame, even-aligned and clipped to it. Beyond
// `maxAreas` they become their bounding box, so a burst of tiny drawings stays a few copies.
class ChangedAreas {
public:
    static constexpr int maxAreas = 16;

    // For a width × height picture (both even).
    ChangedAreas(int width, int height) : width(width), height(height) {}

    void add(PixelRect area);
    void addWhole() { isWhole = true; }
    void clear();

    bool empty() const { return !isWhole && count == 0; }
    // The whole picture changed (or has to be taken again as a whole).
    bool whole() const { return isWhole; }
    // True when the areas cover so much that taking the whole picture costs no more.
    bool mostOfThePicture() const;
    std::span<const PixelRect> areas() const { return {list.data(), static_cast<std::size_t>(count)}; }

private:
    int width;
    int height;
    bool isWhole = false;
    int count = 0;
    std::array<PixelRect, maxAreas> list{};
};

// The newest picture of a capture stream, kept whole in a frame of its own, and what each of the
// last pictures changed. A pooled frame that still holds an older picture is brought up to date by
// copying only what changed since then, instead of converting the whole screen again. Frames are
// known by their address: they must stay alive (a pool keeps them) while this remembers them.
class KeptPicture {
public:
    // Pictures whose changes are remembered; a frame holding an older one is copied whole.
    static constexpr int historyLength = 16;

    KeptPicture(PixelFormat format, int width, int height);

    // The kept picture, to write the next one's changes into.
    VideoFrame& picture() { return kept; }
    // Whether picture() holds the newest picture; false before the first and after filledElsewhere.
    bool current() const { return isCurrent; }

    // The next picture differs from the one before in `areas` (even-aligned, at most
    // ChangedAreas::maxAreas), already written into picture(), which was current.
    void changedAreas(std::span<const PixelRect> areas);
    // The next picture was written whole into picture().
    void changedWhole();
    // The next picture was written whole into `frame`, not into picture(), which is no longer current.
    void filledElsewhere(const VideoFrame& frame);

    // Makes `frame` (same size and format) show the newest picture, which picture() holds.
    void bringUpToDate(VideoFrame& frame);

private:
    struct Change {
        bool whole = true;
        int count = 0;
        std::array<PixelRect, ChangedAreas::maxAreas> areas{};
    };

    Change& next();
    void holds(const VideoFrame& frame, std::uint64_t picture);

    VideoFrame kept;
    bool isCurrent = false;
    std::uint64_t newest = 0; // the newest picture's number; 0 before the first
    std::array<Change, historyLength> changes{}; // [n % historyLength]: how picture n differs from n − 1
    std::vector<std::pair<const VideoFrame*, std::uint64_t>> holding; // the picture each frame shows
};

} // namespace tarn::frames
