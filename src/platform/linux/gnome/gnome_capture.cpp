/*
 * Turns a monitor's Mutter screen cast into converted frames on the caller's queue. startCapture
 * checks the request, builds a StreamControl, then either attaches to a virtual monitor's frames
 * or opens a session and a PipeWire reader of its own. Pictures come on the PipeWire thread, pass
 * the stop, rate and pool checks in StreamControl::picture and are posted to the queue; cursor
 * metadata goes to the tracker, and an ending goes to onStop. stopCapture sets stopRequested
 * first, and frames and reports already queued look at that flag again before they call a handler.
 */
#include "platform/linux/gnome/gnome_capture.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "platform/linux/gnome/mutter_session.h"
#include "platform/linux/pipewire/pipewire_stream.h"
#include "platform/linux/frames/changed_picture.h"
#include "platform/linux/frames/frame_conversion.h"
#include "platform/linux/frames/frame_pool.h"
#include "runtime/clock.h"

namespace tarn {

namespace {

using gnome::MutterSession;
using pipewire::Offer;
using pipewire::PipeWireStream;

// Shared by a stream, its PipeWire thread and the work both post to the queue.
struct StreamControl {
    std::shared_ptr<Queue> queue;
    CaptureHandlers handlers;
    CaptureConfiguration configuration;
    std::shared_ptr<frames::FramePool> pool;
    std::shared_ptr<gnome::CursorTracker> cursor;
    std::shared_ptr<gnome::CaptureSessions> sessions;
    gnome::CursorTracker::Placement placement;
    // Set by stopCapture and never cleared. The PipeWire thread reads it to drop pictures, the
    // queue to skip handler calls already posted.
    std::atomic<bool> stopRequested{false};
    // Lets the first cause of an end through and drops the rest: the session's callback and the
    // reader's `ended` can both report one.
    std::atomic<bool> stopReported{false};

    // On the PipeWire thread.
    frames::ConversionScratch scratch;
    std::optional<frames::ChangedPicture> changedPicture; // made once a picture comes at the frames' size
    // Uptime of the last picture converted, not of the last one offered. Empty until the first,
    // which the interval therefore cannot hold back.
    std::optional<std::chrono::nanoseconds> lastFrame;

    // Guards the two pointers below. A wake uses `reader` with this lock held, so once stopCapture
    // has cleared the pointer under it, no wake can reach a reader being destroyed.
    std::mutex readerMutex;
    PipeWireStream* reader = nullptr;               // the stream's own, while it lives
    std::shared_ptr<gnome::VirtualFrames> attached; // or a virtual monitor's, while attached

    // Asks the source of this stream to offer its picture again. The pool calls it when a frame
    // comes back, for a picture that was put off because none was free.
    void wakeReader()
    {
        // A counted copy, so the frames stay alive through the call below even if stopCapture
        // takes `attached` away meanwhile.
        std::shared_ptr<gnome::VirtualFrames> frames;
        {
            std::lock_guard lock(readerMutex);
            if (reader != nullptr) {
                reader->wake();
            }
            frames = attached;
        }
        // Outside the lock: the virtual monitor's frames come with its lock held.
        if (frames) {
            frames->wake();
        }
    }

    // From the picture handler only.
    void wakeReaderAfter(std::chrono::nanoseconds delay)
    {
        std::shared_ptr<gnome::VirtualFrames> frames;
        {
            std::lock_guard lock(readerMutex);
            if (reader != nullptr) {
                reader->wakeAfter(delay);
            }
            frames = attached;
        }
        if (frames) {
            frames->wakeAfter(delay);
        }
    }

    static void reportStop(const std::shared_ptr<StreamControl>& control, std::string why)
    {
        if (control->stopRequested.load() || control->stopReported.exchange(true)) {
            return;
        }
        control->queue->async([control, why = std::move(why)]() mutable {
            // Tested again on the queue, since stopCapture may have run after the post: a stream
            // stopped by its owner reports no end. onStop may be empty, unlike onFrame, which
            // startCapture insists on.
            if (!control->stopRequested.load() && control->handlers.onStop) {
                control->handlers.onStop(std::move(why));
            }
        });
    }

    // Answers `taken` when the reader is done with the picture and `later` when it must offer one
    // again. `self` owns this same object; the queued closure holds it so the control lives until
    // the closure has run.
    Offer picture(const std::shared_ptr<StreamControl>& self, const pipewire::MappedPicture& picture)
    {
        if (stopRequested.load()) {
            return Offer::taken;
        }
        const auto now = SystemClock::shared().uptime();
        // With an interval of 16 ms and a last frame at 100 ms, a picture at 110 ms is put off and
        // the reader woken 6 ms later. Without the timer, the last change before the screen goes
        // still could stay unseen, as Mutter then sends nothing more.
        if (lastFrame && now < *lastFrame + configuration.minimumFrameInterval) {
            wakeReaderAfter(*lastFrame + configuration.minimumFrameInterval - now);
            return Offer::later;
        }
        // Acquired after the interval check, so a picture that comes too early ties up no frame.
        auto frame = pool->acquire();
        if (!frame) {
            return Offer::later; // a frame coming back wakes the reader
        }
        const frames::BgrxPicture pixels{picture.pixels, picture.stride, picture.width, picture.height};
        // Converting only what changed needs a region from the stream and equal sizes: the region
        // fits the frame one to one only when nothing is scaled.
        if (picture.changed != nullptr && picture.width == configuration.width &&
            picture.height == configuration.height) {
            if (!changedPicture) {
                changedPicture.emplace(configuration.pixelFormat, configuration.width, configuration.height);
            }
            changedPicture->convert(pixels, *picture.changed, *frame, scratch, now);
        } else {
            // Scaled: every frame is converted whole.
            changedPicture.reset();
            // Pictures without a changed region come here too. This frame bypasses the change
            // history, which is why it was dropped above; the next picture that qualifies starts a
            // new one.
            frames::convertBgrx(pixels, *frame, scratch);
        }
        // The time read before the conversion, so a slow conversion does not stretch the interval
        // to the next frame.
        lastFrame = now;
        queue->async([self, frame = std::move(frame), now]() mutable {
            if (!self->stopRequested.load()) {
                self->handlers.onFrame(std::move(frame), now);
            }
        });
        return Offer::taken;
    }
};

// Owns one running capture. `reader` is null for a stream on a virtual monitor, whose reader
// belongs to the virtual display.
class GnomeCaptureStream final : public CaptureStream {
public:
    GnomeCaptureStream(std::shared_ptr<StreamControl> control, std::shared_ptr<MutterSession> session,
                       std::unique_ptr<PipeWireStream> reader)
        : control(std::move(control)), session(std::move(session)), reader(std::move(reader))
    {
    }

    // Tears down a stream dropped without a stop; after an explicit stop this changes nothing.
    ~GnomeCaptureStream() override { stopCapture(nullptr); }

    void stopCapture(std::function<void()> done) override
    {
        // The exchange lets only the first call tear down. Later calls still get their `done`
        // posted.
        if (!control->stopRequested.exchange(true)) {
            std::shared_ptr<gnome::VirtualFrames> frames;
            {
                // Cleared before the reader is destroyed below. Emptying `attached` also breaks
                // the ring in which the control holds the frames and the frames' handlers hold the
                // control.
                std::lock_guard lock(control->readerMutex);
                control->reader = nullptr;
                frames = std::exchange(control->attached, nullptr);
            }
            if (frames) {
                frames->detach(); // the virtual monitor stays, with its session, until it is released
            } else {
                reader.reset(); // no PipeWire callback runs after this
                session->stop();
            }
            control->sessions->remove(session.get());
            control->cursor->forget(control.get());
            // Frames still in use can come back after the stop; by then there is no reader to
            // wake.
            control->pool->setWake(nullptr);
        }
        if (done) {
            // Behind every frame and report posted so far.
            control->queue->async(std::move(done));
        }
    }

private:
    std::shared_ptr<StreamControl> control;
    std::shared_ptr<MutterSession> session;
    std::unique_ptr<PipeWireStream> reader;
};

class GnomeCaptureService final : public CaptureService {
public:
    GnomeCaptureService(std::shared_ptr<gnome::DBusThread> dbus, std::shared_ptr<gnome::GnomeDisplays> displays,
                        std::shared_ptr<gnome::CursorTracker> cursor, std::shared_ptr<gnome::CaptureSessions> sessions,
                        std::shared_ptr<gnome::VirtualMonitors> monitors)
        : dbus(std::move(dbus)), displays(std::move(displays)), cursor(std::move(cursor)),
          sessions(std::move(sessions)), monitors(std::move(monitors))
    {
    }

    tl::expected<std::vector<CaptureDisplay>, std::error_code> shareableDisplays() override
    {
        const auto state = displays->state();
        if (!state) {
            return tl::unexpected(std::make_error_code(std::errc::not_connected));
        }
        std::vector<CaptureDisplay> list;
        for (const auto& monitor : state->monitors) {
            // The current mode's pixels, not the logical size: a scale-2 monitor of 2000 pixels is
            // listed as 2000 wide.
            list.push_back({.displayID = monitor.displayID, .width = monitor.width, .height = monitor.height});
        }
        return list;
    }

    std::uint32_t mainDisplayID() override
    {
        const auto state = displays->state();
        // Points into `state`, which must stay in scope while it is used. The 0 returned for no
        // monitor is a value displayIDFor never gives.
        const gnome::MutterMonitor* main = state ? state->primary() : nullptr;
        return main != nullptr ? main->displayID : 0;
    }

    std::optional<PixelSize> currentModePixelSize(std::uint32_t displayID) override
    {
        const auto state = displays->state();
        const gnome::MutterMonitor* monitor = state ? state->find(displayID) : nullptr;
        if (monitor == nullptr) {
            return std::nullopt;
        }
        return PixelSize{monitor->width, monitor->height};
    }

    tl::expected<std::shared_ptr<CaptureStream>, std::error_code>
    startCapture(const CaptureConfiguration& configuration, std::shared_ptr<Queue> queue, CaptureHandlers handlers) override;

private:
    tl::expected<std::shared_ptr<CaptureStream>, std::error_code>
    attachToVirtual(std::shared_ptr<StreamControl> control, std::shared_ptr<gnome::VirtualFrames> frames,
                    std::uint32_t displayID);

    std::shared_ptr<gnome::DBusThread> dbus;
    std::shared_ptr<gnome::GnomeDisplays> displays;
    std::shared_ptr<gnome::CursorTracker> cursor;
    std::shared_ptr<gnome::CaptureSessions> sessions;
    std::shared_ptr<gnome::VirtualMonitors> monitors;
};

std::error_code error(std::errc code) { return std::make_error_code(code); }

// Each callback holds the control strongly, so it cannot vanish under a running callback. The
// control points back to its own reader with a plain pointer, so the two form no ownership cycle.
pipewire::StreamHandlers handlersOf(const std::shared_ptr<StreamControl>& control)
{
    return {
        .picture = [control](const pipewire::MappedPicture& picture) { return control->picture(control, picture); },
        .cursor =
            [control](const pipewire::CursorMetadata& metadata) {
                // The control's address is the key for this stream's cursor; stopCapture passes
                // the same one to forget.
                control->cursor->report(control.get(), control->placement, metadata);
            },
        .ended = [control](std::string why) { StreamControl::reportStop(control, std::move(why)); },
    };
}

tl::expected<std::shared_ptr<CaptureStream>, std::error_code>
GnomeCaptureService::attachToVirtual(std::shared_ptr<StreamControl> control,
                                     std::shared_ptr<gnome::VirtualFrames> frames, std::uint32_t displayID)
{
    // Mutter draws no pointer into a virtual monitor's frames unless asked when it was made; the
    // overlay shows it instead.
    {
        std::lock_guard lock(control->readerMutex);
        // Set before attach: a picture may come as soon as the handlers are in place, and putting
        // it off needs `attached` for the wake.
        control->attached = frames;
    }
    frames->attach(handlersOf(control));
    sessions->add(displayID, frames->session());
    return std::make_shared<GnomeCaptureStream>(std::move(control), frames->session(), nullptr);
}

tl::expected<std::shared_ptr<CaptureStream>, std::error_code>
GnomeCaptureService::startCapture(const CaptureConfiguration& configuration, std::shared_ptr<Queue> queue,
                                  CaptureHandlers handlers)
{
    // Refused before any session is made. 1280 by 720 passes, 1281 by 720 does not.
    if (!queue || !handlers.onFrame || configuration.width <= 0 || configuration.height <= 0 ||
        configuration.width % 2 != 0 || configuration.height % 2 != 0 || configuration.queueDepth < 1) {
        return tl::unexpected(error(std::errc::invalid_argument));
    }
    const auto state = displays->state();
    if (!state) {
        return tl::unexpected(error(std::errc::not_connected));
    }
    const gnome::MutterMonitor* monitor = state->find(configuration.displayID);
    if (monitor == nullptr) {
        return tl::unexpected(error(std::errc::no_such_device));
    }
    auto control = std::make_shared<StreamControl>();
    control->queue = std::move(queue);
    control->handlers = std::move(handlers);
    control->configuration = configuration;
    control->pool = frames::FramePool::make(configuration.pixelFormat, configuration.width, configuration.height,
                                         configuration.queueDepth);
    control->cursor = cursor;
    control->sessions = sessions;
    // In a logical layout a 2000-pixel monitor at scale 2 covers 1000 units, so the scale is kept;
    // in a physical layout the bounds are in pixels already and the factor is 1. Fixed for the
    // life of the stream.
    control->placement = {state->bounds(*monitor), state->logicalLayout ? monitor->scale : 1.0};
    // The control owns the pool, so the pool's wake must not own the control: after an early error
    // return, nothing would break that cycle.
    std::weak_ptr<StreamControl> weak = control;
    control->pool->setWake([weak] {
        if (auto shared = weak.lock()) {
            shared->wakeReader();
        }
    });
    if (auto frames = monitors->find(configuration.displayID)) {
        return attachToVirtual(std::move(control), std::move(frames), configuration.displayID);
    }

    auto session = MutterSession::make(dbus, [weak](std::string why) {
        if (auto shared = weak.lock()) {
            StreamControl::reportStop(shared, std::move(why));
        }
    });
    if (!session) {
        return tl::unexpected(error(std::errc::not_connected));
    }
    // Frames that show the pointer get it from Mutter; otherwise it comes beside them, for the overlay.
    const auto cursorMode = configuration.showsCursor ? gnome::mutter::CursorMode::embedded
                                                      : gnome::mutter::CursorMode::metadata;
    // start runs only if recordMonitor succeeded; it yields the PipeWire node to read.
    auto node = (*session)->recordMonitor(monitor->connector, cursorMode).and_then([&] { return (*session)->start(); });
    if (!node) {
        return tl::unexpected(error(std::errc::no_such_device));
    }
    // At least 1, so an interval of zero cannot divide by zero. 8,333,333 ns gives 120 frames a
    // second, zero ends at the upper limit of 240, and two seconds gives 0, raised to 1.
    const auto interval = std::max<std::int64_t>(configuration.minimumFrameInterval.count(), 1);
    const int fps = static_cast<int>(std::clamp<std::int64_t>(1'000'000'000 / interval, 1, 240));
    auto reader = PipeWireStream::connect(*node, std::nullopt, fps, handlersOf(control));
    if (!reader) {
        (*session)->stop();
        return tl::unexpected(error(std::errc::not_connected));
    }
    {
        std::lock_guard lock(control->readerMutex);
        control->reader = reader->get();
    }
    // Listed only once the reader is connected, so a failed start leaves no entry for input to go
    // through.
    sessions->add(configuration.displayID, *session);
    return std::make_shared<GnomeCaptureStream>(std::move(control), std::move(*session), std::move(*reader));
}

} // namespace

tl::expected<std::shared_ptr<CaptureService>, std::string>
makeGnomeCaptureService(std::shared_ptr<gnome::DBusThread> dbus, std::shared_ptr<gnome::GnomeDisplays> displays,
                        std::shared_ptr<gnome::CursorTracker> cursor, std::shared_ptr<gnome::CaptureSessions> sessions,
                        std::shared_ptr<gnome::VirtualMonitors> monitors)
{
    // Asked once, when the service is made. If Mutter leaves the bus later, the single calls fail
    // instead.
    if (!dbus->hasOwner(gnome::mutter::screenCastName)) {
        return tl::make_unexpected(std::string("Mutter's ScreenCast is not on the session bus"));
    }
    return std::make_shared<GnomeCaptureService>(std::move(dbus), std::move(displays), std::move(cursor),
                                                 std::move(sessions), std::move(monitors));
}

} // namespace tarn
