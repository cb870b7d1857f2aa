/*
 * Keeps each latency twice: as it is in a window that is emptied when taken, and as a count in a
 * histogram that lasts the whole run. Both reports turn a percentile into a rank and look up the
 * value there, by partial sorting for the window and by adding up bins for the run. With 10
 * values, p50 is the 5th smallest and p95 the 10th.
 */
#include "tarn-receiver/latency_stats.h"

#include <algorithm>

namespace tarn::receiver {

namespace {

// The 1-based rank of the p-th percentile among n values (nearest rank), p in percent.
std::int64_t rank(std::int64_t n, std::int64_t percent) { return std::max<std::int64_t>(1, (n * percent + 99) / 100); }

} // namespace

LatencyStats::LatencyStats() : bins(static_cast<std::size_t>(maxTracked - minTracked + 1), 0) {}

void LatencyStats::add(std::int64_t millis)
{
    window.push_back(millis);
    // -1500 lands in bin 0, 0 in bin 1000 and 12000 in bin 11000, the last.
    const std::int64_t bin = std::clamp(millis, minTracked, maxTracked) - minTracked;
    ++bins[static_cast<std::size_t>(bin)];
    // The first value replaces the initial 0, or a run of negative latencies would report 0.
    runMax = runCount == 0 ? millis : std::max(runMax, millis);
    ++runCount;
}

std::optional<LatencyPercentiles> LatencyStats::takeWindow()
{
    if (window.empty()) {
        return std::nullopt;
    }
    const auto n = static_cast<std::int64_t>(window.size());
    auto nth = [&](std::int64_t r) {
        const auto at = window.begin() + (r - 1);
        // Reorders the window, which is harmless: neither the later lookups nor the maximum depend
        // on its order.
        std::nth_element(window.begin(), at, window.end());
        return *at;
    };
    LatencyPercentiles out{.count = n};
    out.p50 = nth(rank(n, 50));
    out.p95 = nth(rank(n, 95));
    out.max = *std::max_element(window.begin(), window.end());
    window.clear();
    return out;
}

std::optional<LatencyPercentiles> LatencyStats::run() const
{
    if (runCount == 0) {
        return std::nullopt;
    }
    auto valueAt = [&](std::int64_t r) {
        std::int64_t seen = 0;
        for (std::size_t i = 0; i < bins.size(); ++i) {
            seen += bins[i];
            if (seen >= r) {
                return static_cast<std::int64_t>(i) + minTracked;
            }
        }
        return maxTracked;
    };
    // A value clamped to the lower edge must not read above the exact maximum.
    return LatencyPercentiles{.count = runCount, .p50 = std::min(valueAt(rank(runCount, 50)), runMax),
                              .p95 = std::min(valueAt(rank(runCount, 95)), runMax), .max = runMax};
}

} // namespace tarn::receiver
