#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace tarn {

// Touch latencies: how long a touch took from the receiver's send time to our handling, kept as a
// bounded list in arrival order and summarised as two percentiles in every ping.
namespace InputLatency {

// An append to a list that already holds this many entries first drops the oldest `trimCount`.
inline constexpr std::size_t trimAt = 240;
inline constexpr std::size_t trimCount = 120;

// The latency in milliseconds of a touch sent at `sentMillis` and handled at `nowMillis` (both
// milliseconds since 1970 on their own clocks), clamped at 0; nothing when the difference is
// outside (−50, 1000): the clocks are too far apart, or the message is stale.
std::optional<double> sample(double nowMillis, double sentMillis);

// Appends `latency`, trimming as above, so the list never exceeds `trimAt` entries.
void append(std::vector<double>& latencies, double latency);

struct Percentiles {
    double p50 = 0;
    double p95 = 0;
    bool operator==(const Percentiles&) const = default;
};

// The 50th and 95th percentiles (nearest rank on a sorted copy: index n/2 and
// min(n − 1, ⌊0.95 n⌋)), rounded to whole milliseconds with halves away from zero; both 0 for an
// empty list. The list itself is left in arrival order.
Percentiles percentiles(const std::vector<double>& latencies);

} // namespace InputLatency

} // namespace tarn
