#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "soak_probes.h"
#include "soak_world.h"

namespace tarn::bench {

// One look at the sender and the X server.
struct Sample {
    double minute = 0;
    std::string label;
    ProcessFigures process;
    std::optional<XResources> resources;
    std::optional<RandrState> randr;
    std::int64_t logBytes = 0;
    int sessions = 0;
};

// The connections' times to their first picture.
struct PictureFigures {
    int connections = 0;
    int measured = 0;      // with a summary from the receiver
    int unmeasured = 0;    // the receiver was killed before it wrote one
    int tooShort = 0;      // ended within a second without a picture
    std::vector<std::int64_t> delays; // ready → first picture, ms
    std::vector<std::string> late;    // over a second, or none in a connection that lasted
    std::vector<std::string> stale;   // the first picture captured over a second before the connection
};

PictureFigures pictureFigures(const std::vector<ConnectionRecord>& connections);

// "p50 N ms, p95 N ms, max N ms".
std::string percentiles(std::vector<std::int64_t> values);

// Growth of the resident memory after `fromMinute`, by a least-squares line, in MiB per hour;
// nothing with fewer than three samples or under ten minutes.
std::optional<double> rssGrowthPerHour(const std::vector<Sample>& samples, double fromMinute);

// Whether a count stays flat after `fromMinute`: the lowest of the last three is no higher than
// the highest of the first three. "fds 41 → 41" or the reason it is not.
std::optional<std::string> notFlat(const std::vector<Sample>& samples, double fromMinute, const char* name,
                                   int ProcessFigures::*member);

// One line per sample, comma separated, with a header.
void writeCsv(const std::vector<Sample>& samples, const std::filesystem::path& path);

// RSS, descriptors and threads over time, one panel each, as a PNG.
bool writePlot(const std::vector<Sample>& samples, const std::filesystem::path& path);

// The sample as one printed line.
std::string sampleLine(const Sample& sample);

} // namespace tarn::bench
