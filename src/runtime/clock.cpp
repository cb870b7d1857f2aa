/*
 * Reads wall time from system_clock and uptime from steady_clock.
 */
#include "runtime/clock.h"

namespace tarn {

WallTime SystemClock::now() const
{
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::chrono::nanoseconds SystemClock::uptime() const
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

SystemClock& SystemClock::shared()
{
    // Built on the first call; concurrent first callers still get one instance.
    static SystemClock clock;
    return clock;
}

} // namespace tarn
