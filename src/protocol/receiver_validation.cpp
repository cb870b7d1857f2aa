/*
 * Stateless yes-or-no range checks on numbers from the receiver. The public functions join small
 * helpers whose ranges include both ends.
 */
#include "protocol/receiver_validation.h"

#include <cmath>

#include "protocol/phone_info.h"

namespace tarn::ReceiverValidation {

namespace {

bool inPixelRange(std::int64_t pixels)
{
    return pixels >= minHelloPixels && pixels <= maxHelloPixels;
}

bool inUnitRange(double value)
{
    return std::isfinite(value) && value >= 0.0 && value <= 1.0;
}

bool isScrollStep(double value)
{
    // The magnitude is compared, so -100000 passes just as 100000 does, while NaN and the
    // infinities fail.
    return std::isfinite(value) && std::fabs(value) <= maxScrollStep;
}

} // namespace

bool acceptsHelloSize(const PhoneInfo& hello)
{
    // The ranges are checked first, so the product cannot overflow.
    return inPixelRange(hello.pixelsWide) && inPixelRange(hello.pixelsHigh)
        && hello.pixelsWide * hello.pixelsHigh <= maxHelloArea && std::isfinite(hello.scale)
        && hello.scale >= minHelloScale && hello.scale <= maxHelloScale;
}

bool acceptsTouchPoint(double x, double y)
{
    return inUnitRange(x) && inUnitRange(y);
}

bool acceptsScrollStep(double dx, double dy)
{
    return isScrollStep(dx) && isScrollStep(dy);
}

} // namespace tarn::ReceiverValidation
