#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/virtual_display.h"
#include "runtime/clock.h"
#include "runtime/queue.h"

namespace tarn {

// Watches a virtual display while it lives: takes it out of any mirror set the desktop put it in,
// keeps its own mode selected, moves it back to its remembered place during the first seconds, and
// afterwards reports each new place the user puts it in, once.
//
// Lives on `queue` (the session's); its checks run there, every 200 ms until the display's mode
// has been seen selected, then every 2 s. Destroying it cancels them.
class VirtualDisplayMonitor {
public:
    struct Settings {
        // The display's mode in points (pixels / 2), for the log lines.
        int pointsWide = 0;
        int pointsHigh = 0;
        // Where the display must sit during the restore window; none: no window.
        std::optional<DisplayPoint> restoreTarget;
        // Each origin the display settles on outside the restore window, once each.
        std::function<void(DisplayPoint origin)> onOriginChange;
    };

    static constexpr std::chrono::milliseconds fastInterval{200};
    static constexpr std::chrono::seconds slowInterval{2};
    static constexpr std::chrono::seconds restoreWindow{6};

    // `display` and `clock` must outlive the monitor. The first check runs 200 ms from now.
    VirtualDisplayMonitor(VirtualDisplay& display, std::shared_ptr<Queue> queue, const Clock& clock, Settings settings);
    ~VirtualDisplayMonitor();
    VirtualDisplayMonitor(const VirtualDisplayMonitor&) = delete;
    VirtualDisplayMonitor& operator=(const VirtualDisplayMonitor&) = delete;

private:
    void schedule(std::chrono::nanoseconds delay);
    void tick();
    void checkMirroring();
    void checkMode();
    void checkOrigin();

    VirtualDisplay& display;
    const std::shared_ptr<Queue> queue;
    const Clock& clock;
    Settings settings;
    const std::chrono::nanoseconds restoreUntil;
    std::optional<DisplayPoint> lastReportedOrigin;
    bool modeConfirmed = false;
    bool terminationLogged = false;
    std::chrono::nanoseconds interval = fastInterval;
    // Shared with the scheduled checks, which do nothing once the monitor is gone.
    std::shared_ptr<VirtualDisplayMonitor*> alive;
    Timer timer;
};

// A session's virtual display with its monitor. Destroying it stops the monitor, logs
// "releasing virtual display id=<id>" and releases the display, which takes it off the desktop.
// Lives on the session's queue.
class WatchedVirtualDisplay {
public:
    WatchedVirtualDisplay(std::shared_ptr<VirtualDisplay> display, std::shared_ptr<Queue> queue, const Clock& clock,
                          VirtualDisplayMonitor::Settings settings);
    ~WatchedVirtualDisplay();
    WatchedVirtualDisplay(const WatchedVirtualDisplay&) = delete;
    WatchedVirtualDisplay& operator=(const WatchedVirtualDisplay&) = delete;

    std::uint32_t displayID() const { return display->displayID(); }

private:
    std::shared_ptr<VirtualDisplay> display;
    std::unique_ptr<VirtualDisplayMonitor> monitor;
};

} // namespace tarn
