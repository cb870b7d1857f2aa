#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/cursor_source.h"
#include "runtime/queue.h"

namespace tarn {

// The cursor sent beside the video when the receiver draws it itself ("localCursor"): its
// position whenever it moved by more than movementThreshold, "v":0 when it leaves the captured
// display, and its picture whenever that changed. Both are sent afresh on every new connection
// (resetSent).
//
// Lives on the session's queue: every call and both ticks run there. Its timers hold it weakly;
// the session owns it.
class CursorOverlay : public std::enable_shared_from_this<CursorOverlay> {
public:
    struct Ports {
        std::shared_ptr<CursorSource> source;
        std::shared_ptr<Queue> queue; // the session's
        // Whether the receiver is connected; nothing is sent while it is not.
        std::function<bool()> connectionReady;
        // Sends one control message.
        std::function<void(std::string)> send;
    };

    static constexpr std::chrono::milliseconds positionPeriod{8};
    static constexpr std::chrono::milliseconds imagePeriod{33};
    static constexpr double movementThreshold = 0.0004;
    static constexpr std::size_t largestImage = 23'999;

    explicit CursorOverlay(Ports ports);

    // Capture runs on `displayID`: forgets what was sent and (re)starts both ticks, the position
    // tick at once, the image tick one period later.
    void start(std::uint32_t displayID);
    // A new connection: the position and the picture go out again.
    void resetSent();
    void stop();

private:
    struct Sent {
        double x = -1;
        double y = -1;
        bool visible = false;
    };

    void positionTick();
    void imageTick();
    void schedulePosition(std::chrono::nanoseconds delay);
    void scheduleImage(std::chrono::nanoseconds delay);

    const Ports ports;
    std::uint32_t displayID = 0;
    Sent lastCursorSent;
    std::uint64_t lastCursorPNGHash = 0;
    Timer positionTimer;
    Timer imageTimer;
};

} // namespace tarn
