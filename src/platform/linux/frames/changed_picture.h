#pragma once

#include <chrono>
#include <optional>

#include "platform/linux/frames/frame_conversion.h"
#include "platform/linux/frames/kept_picture.h"

namespace tarn::frames {

// Converts the pictures of a stream that hands each one over whole, in memory, together with what
// changed since the one before (a screen cast's buffers and their damage): only the changed areas
// are converted, into a kept picture, and each frame copies from it what it lacks. A picture
// mostly changed goes straight into the frame; at least every `wholeInterval` one is converted
// whole, so that a change the stream failed to report does not stay on the screen.
class ChangedPicture {
public:
    static constexpr std::chrono::nanoseconds wholeInterval = std::chrono::seconds(2);

    // For width × height pictures (both even) into frames of that size and `format`.
    ChangedPicture(PixelFormat format, int width, int height);

    // Fills `frame` with `picture`, of the size given above, which differs from the picture
    // before it in `changed` (whole for the first one). `now` is the time on a steady clock.
    void convert(const BgrxPicture& picture, const ChangedAreas& changed, VideoFrame& frame,
                 ConversionScratch& scratch, std::chrono::nanoseconds now);

private:
    KeptPicture kept;
    std::optional<std::chrono::nanoseconds> lastWhole;
};

} // namespace tarn::frames
