/*
 * Turns the soak's connection records and samples into verdicts and text: how soon pictures came,
 * whether memory or counts grew, a CSV table and a line per sample. The growth checks share one
 * filter, which drops the samples before a given minute and those with other labels, and they give
 * nothing when too little is left to judge. No state is kept between calls, so the functions can
 * be used in any order.
 */
#include "soak_report.h"

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

namespace tarn::bench {
namespace {

// Serves as the longest delay accepted, the shortest connection that must have had a picture, and
// the greatest age of its first video.
constexpr std::int64_t pictureLimitMillis = 1000;

// The result points into `samples`, so the vector must outlive it and stay unchanged meanwhile.
// The "start" sample is left out whatever its minute.
std::vector<const Sample*> after(const std::vector<Sample>& samples, double fromMinute)
{
    std::vector<const Sample*> kept;
    for (const auto& sample : samples) {
        if (sample.minute >= fromMinute && (sample.label == "minute" || sample.label == "end")) {
            kept.push_back(&sample);
        }
    }
    return kept;
}

} // namespace

PictureFigures pictureFigures(const std::vector<ConnectionRecord>& connections)
{
    PictureFigures figures;
    for (const auto& record : connections) {
        ++figures.connections;
        if (!record.summarised) {
            ++figures.unmeasured;
            continue;
        }
        ++figures.measured;
        // A connection with no recorded end counts as 0 ms long, so without a picture it goes to
        // `tooShort`, not to `late`.
        const std::int64_t lasted = record.endedAt.value_or(record.readyAt) - record.readyAt;
        const auto where = fmt::format("{} #{} ({}) ready at {}", record.peer, record.instance, record.transport,
                                       record.readyAt);
        if (!record.firstPicture) {
            if (lasted < pictureLimitMillis) {
                ++figures.tooShort;
            } else {
                figures.late.push_back(fmt::format("{}: no picture in {} ms", where, lasted));
            }
            continue;
        }
        const std::int64_t delay = *record.firstPicture - record.readyAt;
        figures.delays.push_back(delay);
        if (delay > pictureLimitMillis) {
            figures.late.push_back(fmt::format("{}: first picture after {} ms", where, delay));
        }
        // With readyAt 50000, a firstCap of 48500 is reported as 1500 ms before the connection.
        // The same connection can be in `late` as well.
        if (record.firstCap && *record.firstCap < record.readyAt - pictureLimitMillis) {
            figures.stale.push_back(
                fmt::format("{}: first video captured {} ms before the connection", where, record.readyAt - *record.firstCap));
        }
    }
    return figures;
}

std::string percentiles(std::vector<std::int64_t> values)
{
    if (values.empty()) {
        return "none";
    }
    std::sort(values.begin(), values.end());
    // The index is cut to a whole number: of 10 values, p50 takes index 4 (from 4.5) and p95 index
    // 8 (from 8.55).
    const auto at = [&](double share) { return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))]; };
    return fmt::format("p50 {} ms, p95 {} ms, max {} ms", at(0.5), at(0.95), values.back());
}

std::optional<double> rssGrowthPerHour(const std::vector<Sample>& samples, double fromMinute)
{
    const auto kept = after(samples, fromMinute);
    // The ten minutes between first and last also keep the variance above zero, so the division at
    // the end is defined.
    if (kept.size() < 3 || kept.back()->minute - kept.front()->minute < 10) {
        return std::nullopt;
    }
    double meanT = 0, meanR = 0;
    for (const auto* sample : kept) {
        meanT += sample->minute;
        meanR += static_cast<double>(sample->process.rssKiB);
    }
    meanT /= static_cast<double>(kept.size());
    meanR /= static_cast<double>(kept.size());
    // The result is the slope of the least-squares line. Samples of 1000, 2000 and 3000 KiB at
    // minutes 0, 10 and 20 give 20000 / 200 = 100 KiB per minute, about 5.9 MiB per hour.
    double covariance = 0, variance = 0;
    for (const auto* sample : kept) {
        covariance += (sample->minute - meanT) * (static_cast<double>(sample->process.rssKiB) - meanR);
        variance += (sample->minute - meanT) * (sample->minute - meanT);
    }
    // KiB per minute → MiB per hour.
    return covariance / variance * 60 / 1024;
}

std::optional<std::string> notFlat(const std::vector<Sample>& samples, double fromMinute, const char* name,
                                   int ProcessFigures::*member)
{
    const auto kept = after(samples, fromMinute);
    if (kept.size() < 2) {
        return std::nullopt;
    }
    // The highest of the first three is held against the lowest of the last three, so a single
    // spike is not growth. First 40, 42, 41 and last 44, 43, 45 reports 42 against 43. Below six
    // samples the two windows share one, and nothing is reported.
    const std::size_t edge = std::min<std::size_t>(3, kept.size());
    int firstHighest = 0;
    int lastLowest = 1 << 30;
    for (std::size_t index = 0; index < edge; ++index) {
        firstHighest = std::max(firstHighest, kept[index]->process.*member);
        lastLowest = std::min(lastLowest, kept[kept.size() - 1 - index]->process.*member);
    }
    if (lastLowest <= firstHighest) {
        return std::nullopt;
    }
    return fmt::format("{} grew: at most {} in the first samples after the warm-up, at least {} in the last", name,
                       firstHighest, lastLowest);
}

void writeCsv(const std::vector<Sample>& samples, const std::filesystem::path& path)
{
    std::ofstream file(path);
    file << "minute,label,rss_kib,fds,threads,x_clients,x_resources,x_pixmap_kib,randr_outputs,randr_modes,"
            "randr_monitors,log_bytes,sessions\n";
    for (const auto& sample : samples) {
        // -1 marks a probe that gave no answer, apart from a true 0. The 13 values must keep the
        // order of the header's names, and the label is written unquoted.
        file << fmt::format("{:.2f},{},{},{},{},{},{},{},{},{},{},{},{}\n", sample.minute, sample.label,
                            sample.process.rssKiB, sample.process.fds, sample.process.threads,
                            sample.resources ? sample.resources->program.clients + sample.resources->toolkit.clients : -1,
                            sample.resources ? sample.resources->total() : -1,
                            sample.resources ? (sample.resources->program.pixmapBytes + sample.resources->toolkit.pixmapBytes) / 1024 : -1,
                            sample.randr ? static_cast<int>(sample.randr->activeOutputs.size()) : -1,
                            sample.randr ? static_cast<int>(sample.randr->modes.size()) : -1,
                            sample.randr ? static_cast<int>(sample.randr->monitors.size()) : -1, sample.logBytes,
                            sample.sessions);
    }
}

std::string sampleLine(const Sample& sample)
{
    // The padded label keeps the lines of different samples aligned; a dash stands for a probe
    // without an answer.
    return fmt::format("soak {:6.1f} min {:<14} rss {:.1f} MiB, fds {}, threads {}, sessions {}, X {}, RandR {}, "
                       "log folder {} KiB",
                       sample.minute, sample.label, static_cast<double>(sample.process.rssKiB) / 1024, sample.process.fds,
                       sample.process.threads, sample.sessions, sample.resources ? describe(*sample.resources) : "-",
                       sample.randr ? summarize(*sample.randr) : "-", sample.logBytes / 1024);
}

} // namespace tarn::bench
