/*
 * Watches a virtual display from a timer on a queue and corrects it when the desktop changes it.
 * Each tick detaches the display from mirroring, makes sure its mode is selected, then handles its
 * origin and schedules the next tick. For a limited time after the start the origin is steered to
 * a remembered place; after that, changes of origin are reported through a callback.
 * WatchedVirtualDisplay joins a display to its monitor and sees that they end in the right order.
 */
#include "media/virtual_display_monitor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "diagnostics/log.h"

namespace tarn {

namespace {

// Toward zero, held to the int range (the desktop reports no coordinate beyond it).
std::int32_t truncated(double value)
{
    // NaN would pass through the clamp, and converting it to an integer is undefined.
    if (std::isnan(value)) {
        return 0;
    }
    return static_cast<std::int32_t>(std::clamp(std::trunc(value),
                                                static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                                static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

} // namespace

// The settings parameter has been moved from by the time the restore deadline is set, hence
// this->settings. Without a target the deadline lies in the far past.
VirtualDisplayMonitor::VirtualDisplayMonitor(VirtualDisplay& display, std::shared_ptr<Queue> queue,
                                             const Clock& clock, Settings settings)
    : display(display), queue(std::move(queue)), clock(clock), settings(std::move(settings)),
      restoreUntil(this->settings.restoreTarget ? clock.uptime() + restoreWindow : std::chrono::nanoseconds::min()),
      alive(std::make_shared<VirtualDisplayMonitor*>(this))
{
    schedule(fastInterval);
}

// A tick already queued may still run after the cancel; the cleared pointer makes it do nothing.
// That pointer has no lock, so destruction must not overlap a tick on another thread.
VirtualDisplayMonitor::~VirtualDisplayMonitor()
{
    *alive = nullptr;
    timer.cancel();
}

void VirtualDisplayMonitor::schedule(std::chrono::nanoseconds delay)
{
    // The task holds the shared cell and not the monitor itself, so the cell can still be read
    // once the monitor is gone.
    timer = queue->asyncAfter(delay, [alive = alive] {
        if (VirtualDisplayMonitor* self = *alive) {
            self->tick();
        }
    });
}

void VirtualDisplayMonitor::tick()
{
    checkMirroring();
    checkMode();
    checkOrigin();
    // Once the mode has been confirmed, the next check comes 2 s after that tick, and so on.
    schedule(interval);
}

void VirtualDisplayMonitor::checkMirroring()
{
    if (!display.isMirrored()) {
        return;
    }
    const int result = display.detachFromMirrors();
    Log::write(fmt::format("virtual display {} was in a mirror set — detached to extend (result {})",
                           display.displayID(), result));
}

void VirtualDisplayMonitor::checkMode()
{
    // Three answers are possible: no value when the mode is missing, false when another mode is
    // selected, true when all is well.
    const std::optional<bool> selected = display.modeSelected();
    if (!selected) {
        // The mode is gone from the display. Before it was ever seen there is nothing to restore.
        if (modeConfirmed) {
            Log::write(fmt::format("@2x mode vanished from display {} — re-applying settings", display.displayID()));
            display.selectMode();
        }
        return;
    }
    if (!*selected) {
        const int result = display.selectMode();
        Log::write(fmt::format("HiDPI mode (re)selected: {}x{}@2x (result {})", settings.pointsWide,
                               settings.pointsHigh, result));
        // A failed selection leaves the mode unconfirmed and the interval unchanged, so the next
        // tick tries again.
        if (result != 0) {
            return;
        }
    }
    if (!modeConfirmed) {
        modeConfirmed = true;
        interval = slowInterval;
    }
}

// While a restore target is in force nothing is reported, so positions passed through on the way
// back do not reach the callback.
void VirtualDisplayMonitor::checkOrigin()
{
    const std::optional<DisplayPoint> origin = display.origin();
    if (!origin) {
        // The ticks go on after the display has lost its origin, so the flag keeps this to one log
        // line.
        if (!terminationLogged) {
            terminationLogged = true;
            Log::write("virtual display terminated by the system");
        }
        return;
    }
    if (settings.restoreTarget && clock.uptime() < restoreUntil) {
        const DisplayPoint target = *settings.restoreTarget;
        if (*origin == target) {
            return;
        }
        const int result = display.setOrigin(truncated(target.x), truncated(target.y));
        // The desktop may put the display elsewhere than asked. Taking the settled place as the
        // new target ends the contest: asked for (-1000, 0) and settled at (-1000, 25), the next
        // tick finds origin and target equal and leaves it alone.
        const DisplayPoint settled = display.origin().value_or(target);
        settings.restoreTarget = settled;
        Log::write(fmt::format("display {} origin ({},{}) → restored ({},{}), settled ({},{}) (result {})",
                               display.displayID(), truncated(origin->x), truncated(origin->y), truncated(target.x),
                               truncated(target.y), truncated(settled.x), truncated(settled.y), result));
        return;
    }
    if (lastReportedOrigin == origin) {
        return;
    }
    // Noted before the callback runs, so an unchanged origin is not reported again at the next
    // tick.
    lastReportedOrigin = origin;
    if (settings.onOriginChange) {
        settings.onOriginChange(*origin);
    }
}

WatchedVirtualDisplay::WatchedVirtualDisplay(std::shared_ptr<VirtualDisplay> display, std::shared_ptr<Queue> queue,
                                             const Clock& clock, VirtualDisplayMonitor::Settings settings)
    : display(std::move(display)),
      monitor(std::make_unique<VirtualDisplayMonitor>(*this->display, std::move(queue), clock, std::move(settings)))
{
}

WatchedVirtualDisplay::~WatchedVirtualDisplay()
{
    // The monitor refers to the display without owning it, so it must go first. The log line reads
    // the id while the pointer is still set.
    monitor.reset();
    Log::write(fmt::format("releasing virtual display id={}", display->displayID()));
    display.reset();
}

} // namespace tarn
