#pragma once

namespace tarn::receiver {

// Where a picture is drawn inside a view, in the view's pixels.
struct PictureRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const PictureRect&) const = default;
};

// The largest rectangle of the picture's shape that fits the view, centred. Empty when either
// size is not positive.
PictureRect fitPicture(int pictureWidth, int pictureHeight, int viewWidth, int viewHeight);

// A point normalised to the picture as touches carry it: 0 at left and top, 1 at right and bottom.
struct NormalisedPoint {
    double x = 0;
    double y = 0;

    bool operator==(const NormalisedPoint&) const = default;
};

// The view point (x, y) relative to `picture`, clamped to 0…1 on both axes, so that a drag that
// leaves the picture stays at its edge. An empty rectangle gives (0, 0).
NormalisedPoint normalisedPoint(double x, double y, const PictureRect& picture);

} // namespace tarn::receiver
