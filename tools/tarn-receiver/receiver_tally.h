#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarn-receiver/payload_check.h"

namespace tarn::receiver {

// One ready connection as the summary records it. Nothing on the wire names the sender's session
// or its display, so what shows that two connections carry one session is the video: its capture
// times run on from one connection to the next instead of starting afresh.
struct ConnectionRecord {
    std::string transport; // "tcp", "wifi" or "cable": the listener it came to
    std::string peer;      // HOST:PORT
    std::int64_t video = 0;
    std::optional<std::int64_t> firstCap; // the "cap" of its first and last video message
    std::optional<std::int64_t> lastCap;
    // With a decoder: the wall milliseconds when its first and last picture came out of it.
    std::optional<std::int64_t> firstPicture;
    std::optional<std::int64_t> lastPicture;

    void countVideo(std::int64_t cap);
    void countPicture(std::int64_t wallMillis);
};

// Everything the receiver counted since it started, over all connections.
struct ReceiverTally {
    // The list of control types in arrival order stops growing here (a flag says so), so that a
    // sender flooding us with tiny messages cannot grow it without end.
    static constexpr std::size_t maxControlOrder = 100'000;

    std::int64_t connections = 0; // senders that got as far as a ready connection
    std::int64_t rejected = 0;    // connections that failed before they were ready (TLS handshakes)
    std::int64_t video = 0;       // video messages that passed the checks
    std::int64_t videoBytes = 0;  // their framed size, the 4-byte length included
    std::int64_t keyframes = 0;   // video messages with an IDR NAL unit
    std::int64_t withSps = 0;     // video messages with a sequence parameter set
    std::int64_t controls = 0;
    std::map<std::string, std::int64_t> controlTypes;
    std::vector<std::string> controlOrder;
    bool controlOrderTruncated = false;
    std::int64_t errors = 0;
    std::map<std::string, std::int64_t> errorKinds;
    // Per connection that got video, in order: whether its first video message was a keyframe,
    // and the milliseconds from the connection's start to that message's arrival.
    std::vector<bool> firstVideoKeyframe;
    std::vector<std::int64_t> firstVideoAfterMillis;
    // Per ready connection, in order: its video messages.
    std::vector<std::int64_t> videoPerConnection;
    std::vector<ConnectionRecord> connectionLog;
    // Keyframe requests ("kf") sent, and for each one answered the milliseconds from the request
    // to the arrival of the next keyframe.
    std::int64_t keyframeRequests = 0;
    std::vector<std::int64_t> keyframeAnswerMillis;

    void countVideo(const CheckedVideo& video, std::size_t framedBytes);
    void countControl(const std::string& type);
    void countFault(Fault fault);
};

// summary: t=<seconds> video=<n> bytes=<n> mbps=<last window> controls=<n> errors=<n>
std::string summaryLine(const ReceiverTally& tally, double seconds, double mbps);

// The summary at exit, one line of JSON with its members in this order:
// {"seconds":…,"connections":…,"rejected":…,"video":…,"bytes":…,"keyframes":…,"withSps":…,
//  "controls":…,"controlTypes":{type:count…},"controlOrder":[type…],"controlOrderTruncated":…,
//  "errors":…,"errorKinds":{kind:count…},…,"connectionLog":[{"transport","peer","video","firstCap",
//  "lastCap"}…]}, and after them whatever `extend` adds.
std::string summaryJson(const ReceiverTally& tally, double seconds,
                        const std::function<void(nlohmann::ordered_json&)>& extend = {});

// The receiver's own statistics message:
// {"type":"stats","video":…,"bytes":…,"keyframes":…,"errors":…}
std::string statsMessage(const ReceiverTally& tally);

} // namespace tarn::receiver
