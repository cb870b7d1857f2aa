#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tarn::receiver {

// Nearest-rank percentiles of whole milliseconds.
struct LatencyPercentiles {
    std::int64_t count = 0;
    std::int64_t p50 = 0;
    std::int64_t p95 = 0;
    std::int64_t max = 0;

    bool operator==(const LatencyPercentiles&) const = default;
};

// One latency (arrival − cap, say) over the current window and over the whole run. The window's
// percentiles are exact; the run's come from a histogram of 1 ms bins from minTracked to
// maxTracked, values outside counting at those edges, while its maximum stays exact. Memory is
// fixed, whatever the run's length.
class LatencyStats {
public:
    static constexpr std::int64_t minTracked = -1'000;
    static constexpr std::int64_t maxTracked = 10'000;

    LatencyStats();

    void add(std::int64_t millis);
    // The window since the last call, nothing when it saw no value; starts the next window.
    std::optional<LatencyPercentiles> takeWindow();
    std::optional<LatencyPercentiles> run() const;

private:
    std::vector<std::int64_t> window; // its capacity is kept from window to window
    std::vector<std::int64_t> bins;
    std::int64_t runCount = 0;
    std::int64_t runMax = 0;
};

} // namespace tarn::receiver
