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
// The position is looked at every positionPeriod and the picture every imagePeriod. Where the
// source tells of changes, both looks rest once quietTicks position looks in a row came without
// news, to once every restingPeriod (which still finds a display that moved under a still pointer),
// and the next news starts them again at once: a still pointer then costs nearly nothing.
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
    static constexpr int quietTicks = 32;
    static constexpr std::chrono::seconds restingPeriod{1};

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
    // News from the source: the looks start again at once if they rested.
    void news();

    const Ports ports;
    std::uint32_t displayID = 0;
    Sent lastCursorSent;
    std::uint64_t lastCursorPNGHash = 0;
    Timer positionTimer;
    Timer imageTimer;
    std::unique_ptr<CursorWatch> watch; // none: the source cannot tell, and the looks never rest
    int ticksWithoutNews = 0;
    bool resting = false;
};

} // namespace tarn
