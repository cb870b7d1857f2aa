/*
 * Finds where a picture lies in a view and turns view positions into fractions of that rectangle.
 */
#include "tarn-receiver/view_geometry.h"

#include <algorithm>
#include <cmath>

namespace tarn::receiver {

PictureRect fitPicture(int pictureWidth, int pictureHeight, int viewWidth, int viewHeight)
{
    if (pictureWidth <= 0 || pictureHeight <= 0 || viewWidth <= 0 || viewHeight <= 0) {
        return {};
    }
    // The smaller ratio fits both axes: 1920x1080 in 960x600 takes 0.5, giving 960x540 with 30
    // pixels free above and below.
    const double scale = std::min(double(viewWidth) / pictureWidth, double(viewHeight) / pictureHeight);
    const double width = pictureWidth * scale;
    const double height = pictureHeight * scale;
    return {(viewWidth - width) / 2, (viewHeight - height) / 2, width, height};
}

NormalisedPoint normalisedPoint(double x, double y, const PictureRect& picture)
{
    // Negated comparisons also catch a NaN size, which `<= 0` would let through.
    if (!(picture.width > 0) || !(picture.height > 0) || !std::isfinite(x) || !std::isfinite(y)) {
        return {};
    }
    return {std::clamp((x - picture.x) / picture.width, 0.0, 1.0), std::clamp((y - picture.y) / picture.height, 0.0, 1.0)};
}

} // namespace tarn::receiver
