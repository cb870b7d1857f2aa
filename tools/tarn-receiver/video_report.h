#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarn-receiver/latency_stats.h"
#include "tarn-receiver/receiver_tally.h"
#include "tarn-receiver/video_sink.h"

namespace tarn::receiver {

// What one second (or the whole run) of video looked like at the receiver.
struct VideoReport {
    double seconds = 0;    // since the receiver started
    double fps = 0;        // pictures decoded per second, or video messages per second without a decoder
    double mbps = 0;       // framed video bits per second, in millions
    std::optional<LatencyPercentiles> arrivalCap; // arrival at the receiver − "cap", ms
    std::optional<LatencyPercentiles> sndCap;     // "snd" − "cap", ms
    std::optional<DecodeCounts> decode;           // nothing without a decoder
};

// video: t=<s> fps=<n> mbps=<n> [decoded=<n> keyframes=<n> decodeErrors=<n> size=<W>x<H> profile=<n>]
//        arrival-cap=<p50>/<p95>/<max> snd-cap=<p50>/<p95>/<max>
// on one line; latencies in ms and "-" for a window without video; size and profile "-" before
// the first picture; the decoder's fields only when there is a decoder.
std::string videoLine(const VideoReport& report);

// Adds the run's video members to the summary: "latency":{"arrivalCap":{"count","p50","p95",
// "max"},"sndCap":{…}} (just "count":0 without video), and with a decoder "decoded",
// "decodedKeyframes", "decodeErrors", "profile", "width", "height".
void addVideoSummary(nlohmann::ordered_json& summary, const std::optional<LatencyPercentiles>& arrivalCap,
                     const std::optional<LatencyPercentiles>& sndCap, const std::optional<DecodeCounts>& decode);

// With a decoder: adds "firstPicture" and "lastPicture" (wall milliseconds, null for a connection
// without a picture) to each record of the summary's "connectionLog", which lists `records` in order.
void addPictureTimes(nlohmann::ordered_json& summary, const std::vector<ConnectionRecord>& records);

} // namespace tarn::receiver
