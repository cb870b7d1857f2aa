/*
 * Checks the arithmetic that places a picture in a view and maps a view position back onto the
 * picture. fitPicture gives the rectangle that normalisedPoint then measures against, with 0 to 1
 * running across the picture and not the view.
 */
#include "tarn-receiver/view_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarn::receiver {
namespace {

TEST(ViewGeometryTest, FitsThePictureCentredWithItsShapeKept)
{
    struct Case {
        int pictureWidth, pictureHeight, viewWidth, viewHeight;
        PictureRect expected;
    };
    // The smaller of the two scales wins. For 1920×1080 in 960×600 they are 0.5 and about 0.56, so
    // the picture is 960×540 and the 60 spare rows split into 30 above and 30 below. A zero size
    // gives the empty rectangle.
    const Case cases[] = {
        {1920, 1080, 1920, 1080, {0, 0, 1920, 1080}},
        {1920, 1080, 960, 540, {0, 0, 960, 540}},
        {1920, 1080, 960, 600, {0, 30, 960, 540}},     // bars above and below
        {1080, 1920, 1000, 960, {230, 0, 540, 960}},    // bars left and right
        {320, 240, 640, 480, {0, 0, 640, 480}},          // scaled up
        {0, 1080, 960, 600, {}},
        {1920, 1080, 0, 600, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pictureWidth << "x" << c.pictureHeight << " in " << c.viewWidth << "x"
                                          << c.viewHeight);
        EXPECT_EQ(fitPicture(c.pictureWidth, c.pictureHeight, c.viewWidth, c.viewHeight), c.expected);
    }
}

TEST(ViewGeometryTest, NormalisesToThePictureAndClampsToItsEdges)
{
    const PictureRect picture{0, 30, 960, 540}; // 1920×1080 in a 960×600 view
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double x, y;
        NormalisedPoint expected;
    };
    // The offset is taken off before dividing: y 165 gives (165 - 30) / 540 = 0.25. A NaN in x
    // alone sends both coordinates to 0.
    const Case cases[] = {
        {"top left corner", 0, 30, {0, 0}},
        {"bottom right corner", 960, 570, {1, 1}},
        {"centre", 480, 300, {0.5, 0.5}},
        {"a quarter in", 240, 165, {0.25, 0.25}},
        {"on the bar above", 480, 10, {0.5, 0}},
        {"on the bar below", 480, 590, {0.5, 1}},
        {"dragged out to the left and below", -50, 900, {0, 1}},
        {"dragged out to the right", 2000, 300, {1, 0.5}},
        {"not a number", nan, 300, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalisedPoint(c.x, c.y, picture), c.expected);
    }
    EXPECT_EQ(normalisedPoint(10, 10, PictureRect{}), (NormalisedPoint{0, 0})) << "no picture yet";
}

} // namespace
} // namespace tarn::receiver
