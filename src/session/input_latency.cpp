/*
 * Turns send and handling times into touch latencies, bounds the caller's list of them and reads
 * two percentiles from it, holding no state between calls.
 */
#include "session/input_latency.h"

#include <algorithm>
#include <cmath>

namespace tarn::InputLatency {

std::optional<double> sample(double nowMillis, double sentMillis)
{
    const double d = nowMillis - sentMillis;
    // Written as a negation so that NaN, which fails both comparisons, is rejected too.
    if (!(d > -50 && d < 1000)) {
        return std::nullopt;
    }
    return std::max(d, 0.0);
}

void append(std::vector<double>& latencies, double latency)
{
    if (latencies.size() >= trimAt) {
        latencies.erase(latencies.begin(), latencies.begin() + trimCount);
    }
    latencies.push_back(latency);
}

Percentiles percentiles(const std::vector<double>& latencies)
{
    if (latencies.empty()) {
        return {};
    }
    std::vector<double> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    // For 20 entries this is index 19, while the median reads index 10.
    const auto p95Index = std::min(n - 1, static_cast<std::size_t>(static_cast<double>(n) * 0.95));
    return {std::round(sorted[n / 2]), std::round(sorted[p95Index])};
}

} // namespace tarn::InputLatency
