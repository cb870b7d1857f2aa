#include "platform/linux/frames/changed_picture.h"

namespace tarn::frames {

ChangedPicture::ChangedPicture(PixelFormat format, int width, int height) : kept(format, width, height) {}

void ChangedPicture::convert(const BgrxPicture& picture, const ChangedAreas& changed, VideoFrame& frame,
                             ConversionScratch& scratch, std::chrono::nanoseconds now)
{
    if (changed.mostOfThePicture()) {
        // Moving pictures: straight into the frame, the kept picture falls behind.
        convertBgrx(picture, frame, scratch);
        kept.filledElsewhere(frame);
        return;
    }
    if (!kept.current() || !lastWhole || now - *lastWhole >= wholeInterval) {
        convertBgrx(picture, kept.picture(), scratch);
        kept.changedWhole();
        lastWhole = now;
    } else {
        const auto areas = changed.areas();
        for (const PixelRect& area : areas) {
            const std::uint8_t* from = picture.pixels + static_cast<std::size_t>(area.y) * picture.stride +
                                       static_cast<std::size_t>(area.x) * 4;
            convertBgrxArea({from, picture.stride, area.width, area.height}, kept.picture(), area.x, area.y);
        }
        kept.changedAreas(areas);
    }
    kept.bringUpToDate(frame);
}

} // namespace tarn::frames
