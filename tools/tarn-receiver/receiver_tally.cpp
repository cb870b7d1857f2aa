/*
 * Counts what a run receives and renders the totals as a text line, a JSON summary and a stats
 * message. ReceiverTally's count methods add to run-wide totals, while ConnectionRecord's keep
 * figures for one connection. Neither updates the other, so a video message has to be counted on
 * both. The rendering functions only read the tally.
 */
#include "tarn-receiver/receiver_tally.h"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tarn::receiver {

// Adds at most one keyframe per message, however many units it holds; a message with both an IDR
// and an SPS raises both counts.
void ReceiverTally::countVideo(const CheckedVideo& checked, std::size_t framedBytes)
{
    ++video;
    videoBytes += static_cast<std::int64_t>(framedBytes);
    keyframes += checked.units.idr ? 1 : 0;
    withSps += checked.units.sps ? 1 : 0;
}

// First and last go by order of arrival, not by value: caps 100, 133, 166 leave 100 and 166. A
// single message sets both alike.
void ConnectionRecord::countVideo(std::int64_t cap)
{
    ++video;
    if (!firstCap) {
        firstCap = cap;
    }
    lastCap = cap;
}

void ConnectionRecord::countPicture(std::int64_t wallMillis)
{
    if (!firstPicture) {
        firstPicture = wallMillis;
    }
    lastPicture = wallMillis;
}

// The total and the per-type counts keep growing past maxControlOrder; only the ordered list
// stops, and the flag then marks it as just the beginning.
void ReceiverTally::countControl(const std::string& type)
{
    ++controls;
    ++controlTypes[type];
    if (controlOrder.size() < maxControlOrder) {
        controlOrder.push_back(type);
    } else {
        controlOrderTruncated = true;
    }
}

void ReceiverTally::countFault(Fault fault)
{
    ++errors;
    ++errorKinds[std::string(faultName(fault))];
}

std::string summaryLine(const ReceiverTally& tally, double seconds, double mbps)
{
    return fmt::format("summary: t={:.1f} video={} bytes={} mbps={:.2f} controls={} errors={}", seconds, tally.video,
                       tally.videoBytes, mbps, tally.controls, tally.errors);
}

// Keys appear in the order they are assigned here, because ordered_json keeps insertion order.
std::string summaryJson(const ReceiverTally& tally, double seconds,
                        const std::function<void(nlohmann::ordered_json&)>& extend)
{
    nlohmann::ordered_json summary;
    // Rounds to milliseconds: 1.23456 becomes 1235 / 1000 = 1.235.
    summary["seconds"] = std::round(seconds * 1000) / 1000;
    summary["connections"] = tally.connections;
    summary["rejected"] = tally.rejected;
    summary["video"] = tally.video;
    summary["bytes"] = tally.videoBytes;
    summary["keyframes"] = tally.keyframes;
    summary["withSps"] = tally.withSps;
    summary["controls"] = tally.controls;
    // Set to an object up front so that a run without controls prints {} rather than null.
    summary["controlTypes"] = nlohmann::ordered_json::object();
    for (const auto& [type, count] : tally.controlTypes) {
        summary["controlTypes"][type] = count;
    }
    summary["controlOrder"] = tally.controlOrder;
    summary["controlOrderTruncated"] = tally.controlOrderTruncated;
    summary["errors"] = tally.errors;
    summary["errorKinds"] = nlohmann::ordered_json::object();
    for (const auto& [kind, count] : tally.errorKinds) {
        summary["errorKinds"][kind] = count;
    }
    summary["videoPerConnection"] = tally.videoPerConnection;
    summary["firstVideoKeyframe"] = tally.firstVideoKeyframe;
    summary["firstVideoAfterMillis"] = tally.firstVideoAfterMillis;
    summary["keyframeRequests"] = tally.keyframeRequests;
    summary["keyframeAnswerMillis"] = tally.keyframeAnswerMillis;
    summary["connectionLog"] = nlohmann::ordered_json::array();
    // Null keeps "no video arrived" distinct from a cap of 0.
    const auto orNull = [](const std::optional<std::int64_t>& value) {
        return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    };
    for (const ConnectionRecord& record : tally.connectionLog) {
        summary["connectionLog"].push_back({{"transport", record.transport},
                                            {"peer", record.peer},
                                            {"video", record.video},
                                            {"firstCap", orNull(record.firstCap)},
                                            {"lastCap", orNull(record.lastCap)}});
    }
    // Runs last, so the callback can add keys or replace those above; an empty function is
    // skipped.
    if (extend) {
        extend(summary);
    }
    // Type names come from the sender and may hold anything: bad UTF-8 is replaced, not thrown on.
    return summary.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Doubled braces are fmt's escape for literal ones. Plain formatting is enough because only
// numbers are inserted, which need no JSON escaping.
std::string statsMessage(const ReceiverTally& tally)
{
    return fmt::format(R"({{"type":"stats","video":{},"bytes":{},"keyframes":{},"errors":{}}})", tally.video,
                       tally.videoBytes, tally.keyframes, tally.errors);
}

} // namespace tarn::receiver
