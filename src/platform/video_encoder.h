#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <span>

#include "platform/video_frame.h"

namespace tarn {

// The statuses an encoder reports. 0 is success; the others keep the values the receiver-side
// tools and the log have always shown for these failures.
namespace EncodeStatus {
inline constexpr std::int32_t ok = 0;
inline constexpr std::int32_t badFrame = -12902;     // not a frame of this encoder's size and format
inline constexpr std::int32_t invalidated = -12903;  // the encoder was torn down before the frame's turn
inline constexpr std::int32_t malfunction = -12911;  // the codec library failed on the frame
} // namespace EncodeStatus

// Keyframes come at the latest after this many frames or this much time, whichever is first.
inline constexpr int maxKeyFrameInterval = 3600;
inline constexpr std::chrono::seconds maxKeyFrameIntervalDuration{60};
inline constexpr int expectedFrameRate = 60;
// Pictures up to this size on their longer side get the low-latency rate control.
inline constexpr int maxLowLatencySide = 4096;

struct EncoderSettings {
    int width = 0;  // even, positive
    int height = 0; // even, positive
    // The stream quality's average bit rate in bits per second, and its name for the log.
    std::int64_t averageBitRate = 18'000'000;
    std::string qualityName = "best";
    PixelFormat pixelFormat = PixelFormat::nv12;
    // The "lowlatency" preference when the user set one.
    std::optional<bool> lowLatencyPreference{};
    // Threads, each encoding its own slice of every picture; 0 lets the encoder take one per
    // core. The split changes the bits each slice gets, so a measurement that must come out the
    // same on every machine names its count.
    int sliceThreads = 0;
};

// One access unit as the encoder delivers it.
struct EncodedAccessUnit {
    // NAL units, each preceded by its length as 4 bytes big-endian.
    std::span<const std::byte> accessUnit;
    bool keyframe = false;
    // The parameter sets, put in front of the NAL units on keyframes only. Empty when the
    // encoder could not give one; that one is then left out.
    std::span<const std::byte> sps;
    std::span<const std::byte> pps;
};

// Receives each submitted frame's output: status, the access unit when the status is 0 (valid
// only during the call), and the frame's capture time in milliseconds since 1970.
using EncodeOutputHandler = std::function<void(std::int32_t status, const EncodedAccessUnit* unit, std::int64_t captureMillis)>;

// One H.264 compression session for pictures of one size and pixel format. Lives on the queue of
// its owner (the session's capture queue), which calls encodeFrame; encoding itself runs on the
// encoder's own thread, so encodeFrame never waits for it, and the output handler runs there.
// Destroying the encoder invalidates it: frames not yet encoded are not encoded, and their
// outputs come back with EncodeStatus::invalidated, so every accepted frame gets its one output.
class VideoEncoder {
public:
    virtual ~VideoEncoder() = default;

    // Queues one frame. Returns EncodeStatus::ok when the encoder took it: its output then comes
    // back exactly once, on the encoder's thread, never inside this call. Any other value is the
    // failure and no output follows. `forceKeyframe` makes this frame an IDR with parameter sets.
    virtual std::int32_t encodeFrame(std::shared_ptr<const PixelBuffer> frame, std::chrono::nanoseconds presentationTime,
                                     std::int64_t captureMillis, bool forceKeyframe) = 0;
};

} // namespace tarn
