#pragma once

#include <chrono>
#include <cstdint>

namespace tarn {

// Wall-clock instants ("dates"): nanoseconds since 1970-01-01 00:00 UTC.
using WallTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// The two times logic may read. Never read std::chrono clocks directly outside a Clock.
// Thread-safe: may be called from any queue.
class Clock {
public:
    virtual ~Clock() = default;
    // Wall time; may jump when the user changes the system clock.
    virtual WallTime now() const = 0;
    // Monotonic time since an arbitrary origin (the system's uptime); never jumps.
    virtual std::chrono::nanoseconds uptime() const = 0;
};

// The real clocks of the machine.
class SystemClock final : public Clock {
public:
    WallTime now() const override;
    std::chrono::nanoseconds uptime() const override;
    // The process-wide instance; lives until exit.
    static SystemClock& shared();
};

// Milliseconds since 1970, truncated toward zero (the wire's "cap" and "snd").
inline std::int64_t unixMillis(WallTime t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Milliseconds since 1970 with the fraction kept (the wire's "mt").
inline double unixMillisExact(WallTime t)
{
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

inline double toSeconds(std::chrono::nanoseconds d)
{
    return std::chrono::duration<double>(d).count();
}

inline std::chrono::nanoseconds fromSeconds(double seconds)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

} // namespace tarn
