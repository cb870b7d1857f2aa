/*
 * Offers the monitors of an X display for capture and runs each capture on a thread of its own.
 * Display queries go over the service's connection, under its mutex, while startCapture makes a
 * separate worker and gives it to a stream, whose thread runs it. The worker's frames and its stop
 * message are posted to the caller's queue, so handlers run there and not on the capture thread.
 * Stream, thread and posted work share one control block, which lives until the last of them lets
 * go. Stopping sets a flag and wakes the thread; completion callbacks are posted once the worker
 * is gone.
 */
#include "platform/linux/x11/x11_capture.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/linux/x11/capture_worker.h"
#include "platform/linux/x11/x11_monitors.h"
#include "platform/linux/x11/xcb_handles.h"

namespace tarn {

namespace {

// Wakes the capture thread out of poll().
class EventFd {
public:
    // Signals add up in the eventfd's counter: two before a read make it 2 and still cause one
    // wake-up. Being non-blocking, a write cannot stall the caller.
    EventFd() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~EventFd()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
    // A copy would close the same descriptor twice.
    EventFd(const EventFd&) = delete;
    EventFd& operator=(const EventFd&) = delete;

    bool valid() const { return fd >= 0; }
    int get() const { return fd; }
    void signal() const
    {
        const std::uint64_t one = 1;
        // The result can be ignored: if the counter is full the write fails, but the descriptor is
        // then readable already and poll() returns anyway.
        [[maybe_unused]] const ssize_t ignored = write(fd, &one, sizeof one);
    }

private:
    int fd;
};

// Shared by a stream, its thread and the work it posts.
struct StreamControl {
    // Queue and handlers are set before the thread starts and not replaced afterwards, so they are
    // read without the mutex.
    std::shared_ptr<Queue> queue;
    CaptureHandlers handlers;
    std::shared_ptr<EventFd> wake = std::make_shared<EventFd>();
    // Read when posted work runs as well as by the thread, so frames still queued at the time of a
    // stop are dropped.
    std::atomic<bool> stopRequested{false};

    std::mutex mutex;
    bool finished = false;                   // the thread released everything
    std::vector<std::function<void()>> dones; // waiting for `finished`

    // After everything posted so far: `done`s run behind the last frame on the queue.
    static void runDones(const std::shared_ptr<StreamControl>& control, std::vector<std::function<void()>> dones)
    {
        if (!dones.empty()) {
            control->queue->async([dones = std::move(dones)] {
                for (const auto& done : dones) {
                    done();
                }
            });
        }
    }
};

// Body of the capture thread. The output callbacks may hold `control` by reference because they
// are used within this call, but the work they post copies the shared pointer, since it can run
// after the thread has ended.
void runCapture(const std::shared_ptr<StreamControl>& control, std::unique_ptr<x11::CaptureWorker> worker)
{
    const x11::WorkerOutput output{
        .frame =
            [&control](std::shared_ptr<VideoFrame> frame, std::chrono::nanoseconds time) {
                control->queue->async([control, frame = std::move(frame), time]() mutable {
                    if (!control->stopRequested.load()) {
                        control->handlers.onFrame(std::move(frame), time);
                    }
                });
            },
        .stopped =
            [&control](std::string description) {
                control->queue->async([control, description = std::move(description)]() mutable {
                    // Unlike onFrame, onStop is optional. After a requested stop it stays silent,
                    // as the caller learns of the end through `done`.
                    if (!control->stopRequested.load() && control->handlers.onStop) {
                        control->handlers.onStop(std::move(description));
                    }
                });
            },
    };
    worker->run(control->wake->get(), [&control] { return control->stopRequested.load(); }, output);
    // Detaches the pool from the eventfd first, as nobody will poll it from here on.
    worker->framePool()->setWake(nullptr);
    worker.reset(); // the X resources and the connection go before anyone hears "done"
    std::vector<std::function<void()>> dones;
    {
        // Setting `finished` and taking the list under one lock means each `done` is either in the
        // list taken here or sees `finished` in stopCapture and is posted there; none is lost or
        // run twice.
        std::lock_guard lock(control->mutex);
        control->finished = true;
        dones.swap(control->dones);
    }
    // Posted outside the lock, so the queue is never called with the mutex held.
    StreamControl::runDones(control, std::move(dones));
}

class X11CaptureStream final : public CaptureStream {
public:
    X11CaptureStream(std::shared_ptr<StreamControl> control, std::unique_ptr<x11::CaptureWorker> worker)
        : control(std::move(control))
    {
        // The callback holds the eventfd itself, which keeps the descriptor open for as long as
        // the pool may still call it.
        worker->framePool()->setWake([wake = this->control->wake] { wake->signal(); });
        // Uses the member, because the parameter of the same name has been moved from. The thread
        // gets its own copy of the shared pointer.
        thread = std::thread(runCapture, this->control, std::move(worker));
    }

    ~X11CaptureStream() override
    {
        // Passes no callback and just asks the thread to end; the join is needed because
        // destroying a joinable std::thread terminates the program.
        stopCapture(nullptr);
        thread.join();
    }

    void stopCapture(std::function<void()> done) override
    {
        // The flag must be set before the signal: a thread woken first could still see false and
        // go back to waiting.
        control->stopRequested.store(true);
        control->wake->signal();
        std::vector<std::function<void()>> now;
        {
            std::lock_guard lock(control->mutex);
            if (done) {
                (control->finished ? now : control->dones).push_back(std::move(done));
            }
        }
        StreamControl::runDones(control, std::move(now));
    }

private:
    std::shared_ptr<StreamControl> control;
    std::thread thread;
};

class X11CaptureService final : public CaptureService {
public:
    X11CaptureService(std::string displayName, x11::XcbConnection connection, xcb_screen_t* screen)
        : displayName(std::move(displayName)), connection(std::move(connection)), screen(screen)
    {
    }

    tl::expected<std::vector<CaptureDisplay>, std::error_code> shareableDisplays() override
    {
        const auto monitors = currentMonitors();
        if (!monitors) {
            return tl::unexpected(std::make_error_code(std::errc::not_connected));
        }
        std::vector<CaptureDisplay> displays;
        for (const auto& monitor : *monitors) {
            displays.push_back({.displayID = monitor.id, .width = monitor.width, .height = monitor.height});
        }
        return displays;
    }

    std::uint32_t mainDisplayID() override
    {
        const auto monitors = currentMonitors();
        const x11::Monitor* main = monitors ? x11::mainMonitor(*monitors) : nullptr;
        // Copies the id out while the list that `main` points into still exists; 0 means there is
        // no answer.
        return main != nullptr ? main->id : 0;
    }

    std::optional<PixelSize> currentModePixelSize(std::uint32_t displayID) override
    {
        const auto monitors = currentMonitors();
        const x11::Monitor* monitor = monitors ? x11::findMonitor(*monitors, displayID) : nullptr;
        if (monitor == nullptr) {
            return std::nullopt;
        }
        return PixelSize{monitor->width, monitor->height};
    }

    tl::expected<std::shared_ptr<CaptureStream>, std::error_code>
    startCapture(const CaptureConfiguration& configuration, std::shared_ptr<Queue> queue, CaptureHandlers handlers) override
    {
        if (!queue || !handlers.onFrame) {
            return tl::unexpected(std::make_error_code(std::errc::invalid_argument));
        }
        // Made on the caller's thread, so that a failure comes back as this call's error and not
        // through onStop.
        auto worker = x11::CaptureWorker::make(name(), configuration);
        if (!worker) {
            return tl::unexpected(worker.error());
        }
        auto control = std::make_shared<StreamControl>();
        if (!control->wake->valid()) {
            return tl::unexpected(std::error_code(errno, std::generic_category()));
        }
        control->queue = std::move(queue);
        control->handlers = std::move(handlers);
        return std::make_shared<X11CaptureStream>(std::move(control), std::move(*worker));
    }

private:
    const char* name() const { return displayName.empty() ? nullptr : displayName.c_str(); }

    // The monitors now, over the service's connection; reopened once if the server went away and came back.
    std::optional<std::vector<x11::Monitor>> currentMonitors()
    {
        // The lock covers the listing too, because another caller could otherwise replace the
        // connection while it is in use.
        std::lock_guard lock(mutex);
        if (!connection || xcb_connection_has_error(connection.get()) != 0) {
            // `screen` points into the connection's setup data, so both are replaced together. If
            // this fails, the connection stays null, `screen` is not read, and the next call tries
            // again.
            connection = x11::connectTo(name(), &screen);
            if (!connection) {
                return std::nullopt;
            }
        }
        return x11::listMonitors(connection.get(), *screen);
    }

    const std::string displayName;
    std::mutex mutex;
    x11::XcbConnection connection;
    xcb_screen_t* screen;
};

} // namespace

tl::expected<std::shared_ptr<CaptureService>, std::string> makeX11CaptureService(const char* displayName)
{
    xcb_screen_t* screen = nullptr;
    auto connection = x11::connectTo(displayName, &screen);
    if (!connection) {
        // Names the display that was tried, which is $DISPLAY when the caller gave none.
        const char* shown = displayName != nullptr ? displayName : std::getenv("DISPLAY");
        return tl::unexpected("cannot open the X display \"" + std::string(shown != nullptr ? shown : "") + "\"");
    }
    return std::make_shared<X11CaptureService>(displayName != nullptr ? displayName : "", std::move(connection), screen);
}

} // namespace tarn
