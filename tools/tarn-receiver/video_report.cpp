/*
 * Renders video figures as one line of text or as members added to a JSON summary. Absent
 * optionals shape the output: a missing latency becomes "-" or a bare count of 0, and missing
 * decode counts leave the decoder's fields out. addPictureTimes fills in entries that must already
 * be in the summary, so it comes after "connectionLog" is written.
 */
#include "tarn-receiver/video_report.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tarn::receiver {

namespace {

std::string percentiles(const std::optional<LatencyPercentiles>& latency)
{
    return latency ? fmt::format("{}/{}/{}", latency->p50, latency->p95, latency->max) : std::string("-");
}

nlohmann::ordered_json latencyJson(const std::optional<LatencyPercentiles>& latency)
{
    nlohmann::ordered_json out;
    // The first [] turns the null value into an object; "count" is written in either case.
    out["count"] = latency ? latency->count : 0;
    if (latency) {
        out["p50"] = latency->p50;
        out["p95"] = latency->p95;
        out["max"] = latency->max;
    }
    return out;
}

} // namespace

std::string videoLine(const VideoReport& report)
{
    std::string line = fmt::format("video: t={:.1f} fps={:.1f} mbps={:.2f}", report.seconds, report.fps, report.mbps);
    if (const auto& d = report.decode) {
        const bool seen = d->width > 0 && d->height > 0;
        line += fmt::format(" decoded={} keyframes={} decodeErrors={} size={} profile={}", d->decoded, d->keyframes,
                            d->decodeErrors, seen ? fmt::format("{}x{}", d->width, d->height) : std::string("-"),
                            d->profile > 0 ? std::to_string(d->profile) : std::string("-"));
    }
    line += " arrival-cap=" + percentiles(report.arrivalCap) + " snd-cap=" + percentiles(report.sndCap);
    return line;
}

void addVideoSummary(nlohmann::ordered_json& summary, const std::optional<LatencyPercentiles>& arrivalCap,
                     const std::optional<LatencyPercentiles>& sndCap, const std::optional<DecodeCounts>& decode)
{
    // The ordered JSON type keeps insertion order, so the order of these statements is the order
    // in the output.
    summary["latency"]["arrivalCap"] = latencyJson(arrivalCap);
    summary["latency"]["sndCap"] = latencyJson(sndCap);
    if (decode) {
        summary["decoded"] = decode->decoded;
        summary["decodedKeyframes"] = decode->keyframes;
        summary["decodeErrors"] = decode->decodeErrors;
        // Unlike in videoLine, a profile or size not yet known is written as 0.
        summary["profile"] = decode->profile;
        summary["width"] = decode->width;
        summary["height"] = decode->height;
    }
}

void addPictureTimes(nlohmann::ordered_json& summary, const std::vector<ConnectionRecord>& records)
{
    auto& log = summary["connectionLog"];
    const auto orNull = [](const std::optional<std::int64_t>& value) {
        // Both branches build a JSON value because the conditional needs one common type.
        return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    };
    // Entry and record are paired by index. Stopping at the shorter list matters: [] past the end
    // of a JSON array would append entries.
    for (std::size_t index = 0; index < records.size() && index < log.size(); ++index) {
        log[index]["firstPicture"] = orNull(records[index].firstPicture);
        log[index]["lastPicture"] = orNull(records[index].lastPicture);
    }
}

} // namespace tarn::receiver
