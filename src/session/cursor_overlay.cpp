// The cursor overlay: position and picture of the pointer, sent as control messages.

#include "session/cursor_overlay.h"

#include <atomic>
#include <cmath>

#include "protocol/control_messages.h"

namespace tarn {

CursorOverlay::CursorOverlay(Ports ports) : ports(std::move(ports)) {}

void CursorOverlay::start(std::uint32_t display)
{
    displayID = display;
    resetSent();
    if (!watch) {
        // One post at a time: news that comes while one is on its way adds nothing.
        auto posted = std::make_shared<std::atomic<bool>>(false);
        watch = ports.source->watch([weak = weak_from_this(), queue = ports.queue, posted] {
            if (!posted->exchange(true)) {
                queue->async([weak, posted] {
                    posted->store(false);
                    if (auto self = weak.lock()) {
                        self->news();
                    }
                });
            }
        });
    }
    ticksWithoutNews = 0;
    resting = false;
    schedulePosition(std::chrono::nanoseconds(0));
    scheduleImage(imagePeriod);
}

void CursorOverlay::resetSent()
{
    lastCursorSent = {};
    lastCursorPNGHash = 0;
    // What the new connection is owed goes out at the next looks, not after a rest.
    if (displayID != 0) {
        news();
    }
}

void CursorOverlay::stop()
{
    positionTimer.cancel();
    imageTimer.cancel();
    watch.reset();
    displayID = 0;
}

void CursorOverlay::news()
{
    ticksWithoutNews = 0;
    if (resting && displayID != 0) {
        resting = false;
        schedulePosition(std::chrono::nanoseconds(0));
        scheduleImage(std::chrono::nanoseconds(0));
    }
}

void CursorOverlay::schedulePosition(std::chrono::nanoseconds delay)
{
    positionTimer = ports.queue->asyncAfter(delay, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->positionTick();
            if (self->watch && !self->resting && ++self->ticksWithoutNews >= quietTicks) {
                self->resting = true;
            }
            self->schedulePosition(self->resting ? std::chrono::nanoseconds(restingPeriod) : positionPeriod);
        }
    });
}

void CursorOverlay::scheduleImage(std::chrono::nanoseconds delay)
{
    imageTimer = ports.queue->asyncAfter(delay, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->imageTick();
            self->scheduleImage(self->resting ? std::chrono::nanoseconds(restingPeriod) : imagePeriod);
        }
    });
}

void CursorOverlay::positionTick()
{
    if (displayID == 0 || !ports.connectionReady()) {
        return;
    }
    // The display may have moved or changed size since the last tick (the source keeps it until
    // the layout changes, so asking each time is cheap).
    const DesktopRect bounds = ports.source->displayBounds(displayID);
    if (bounds.width <= 0 || bounds.height <= 0) {
        return;
    }
    const auto location = ports.source->pointerLocation();
    if (!location) {
        return;
    }
    if (!bounds.contains(*location)) {
        if (lastCursorSent.visible) {
            lastCursorSent.visible = false;
            ports.send(ControlMessage::cursorHidden());
        }
        return;
    }
    const double x = (location->x - bounds.x) / bounds.width;
    const double y = (location->y - bounds.y) / bounds.height;
    if (lastCursorSent.visible && std::abs(x - lastCursorSent.x) <= movementThreshold &&
        std::abs(y - lastCursorSent.y) <= movementThreshold) {
        return;
    }
    lastCursorSent = {x, y, true};
    ports.send(ControlMessage::cursor(x, y));
}

void CursorOverlay::imageTick()
{
    if (displayID == 0 || !ports.connectionReady()) {
        return;
    }
    // A new size of the display re-sends the picture.
    const DesktopRect bounds = ports.source->displayBounds(displayID);
    if (bounds.width <= 0 || bounds.height <= 0) {
        return;
    }
    const auto image = ports.source->cursorImage();
    if (!image) {
        return;
    }
    // The display width is mixed in because the message carries the picture's size as a fraction
    // of the display, so the same picture needs new numbers on another width.
    const std::uint64_t fingerprint =
        image->contentHash ^ static_cast<std::uint64_t>(static_cast<std::int64_t>(bounds.width * 31.0));
    if (fingerprint == lastCursorPNGHash || image->png.size() > largestImage) {
        return; // unchanged, or too large to send (tried again on every tick)
    }
    lastCursorPNGHash = fingerprint;
    // The hot spot becomes a fraction of the picture, 4 of 16 giving 0.25; an empty picture gives
    // 0 instead of a division by zero.
    const double ax = image->width > 0 ? image->hotX / image->width : 0;
    const double ay = image->height > 0 ? image->hotY / image->height : 0;
    ports.send(ControlMessage::cursorImage(image->width / bounds.width, image->height / bounds.height, ax, ay,
                                           image->png));
}

} // namespace tarn
