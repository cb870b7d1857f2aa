/*
 * Makes virtual monitors out of Mutter screen casts and places them on the desktop. create starts
 * a virtual recording, connects a PipeWire reader at the wanted size and rate, waits for a
 * connector that was not there before, then places the monitor and registers its VirtualFrames
 * under its display ID. Captures of that ID find the frames through the shared VirtualMonitors and
 * are fed by this reader. The returned display owns the reader and takes everything down, in a
 * fixed order, when it is destroyed.
 */
#include "platform/linux/gnome/gnome_virtual_displays.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>

#include "platform/linux/gnome/monitor_layout.h"
#include "platform/linux/gnome/mutter_names.h"
#include "platform/linux/gnome/mutter_session.h"
#include "platform/linux/gnome/virtual_frames.h"
#include "platform/linux/pipewire/pipewire_stream.h"

namespace tarn {

namespace {

using namespace std::chrono_literals;

// Covers the whole wait for a new monitor, however many change signals come in it; create blocks
// its caller meanwhile.
constexpr auto appearLimit = 10s;
constexpr double virtualScale = 2.0;

std::error_code error(std::errc code) { return std::make_error_code(code); }

// Looks its monitor up by connector in the current state at each call, so it notices when Mutter
// has dropped it.
class GnomeVirtualDisplay final : public VirtualDisplay {
public:
    GnomeVirtualDisplay(std::shared_ptr<gnome::DBusThread> dbus, std::shared_ptr<gnome::GnomeDisplays> displays,
                        std::shared_ptr<gnome::VirtualMonitors> monitors, std::shared_ptr<gnome::VirtualFrames> frames,
                        std::unique_ptr<pipewire::PipeWireStream> reader, std::string connector, std::uint32_t id)
        : dbus(std::move(dbus)), displays(std::move(displays)), monitors(std::move(monitors)),
          frames(std::move(frames)), reader(std::move(reader)), connector(std::move(connector)), id(id)
    {
    }

    ~GnomeVirtualDisplay() override
    {
        // Unregistered first, so no new capture finds frames whose reader is about to go.
        monitors->remove(id);
        // A capture still attached can keep the frames alive longer than this display. They hold
        // the reader by plain pointer, so it is cleared before the reader is destroyed.
        frames->setReader(nullptr);
        reader.reset();
        // Stopping the session removes the monitor from the desktop.
        frames->session()->stop();
    }

    std::uint32_t displayID() const override { return id; }

    // Counted from the primary monitor's corner, as the desktop's other displays count.
    std::optional<DisplayPoint> origin() override
    {
        // No value means either that the state cannot be read or that the monitor is gone;
        // modeSelected takes its answer from this.
        const auto state = displays->state();
        if (!state || state->findConnector(connector) == nullptr) {
            return std::nullopt;
        }
        return gnome::originOf(gnome::layoutOf(*state), connector);
    }

    // Answers with errno values: ENODEV when the monitor cannot be found, EINVAL when the layout
    // could not be applied, 0 on success.
    int setOrigin(std::int32_t x, std::int32_t y) override
    {
        const auto state = displays->state();
        if (!state || state->findConnector(connector) == nullptr) {
            return ENODEV;
        }
        // Starts from all current monitors, because Mutter is given a layout of the whole desktop,
        // not of one monitor.
        auto layout = gnome::layoutOf(*state);
        gnome::placeBeside(layout, connector, virtualScale, DisplayPoint{double(x), double(y)}, state->logicalLayout);
        // The serial ties the layout to the state it was built from; Mutter refuses one that is
        // out of date.
        const auto applied = gnome::applyLayout(*dbus, state->serial, layout);
        return applied ? 0 : EINVAL;
    }

    // Mutter shows one monitor per logical monitor here: never mirrored.
    bool isMirrored() override { return false; }
    int detachFromMirrors() override { return 0; }
    // Its one mode is the size its reader asked for.
    std::optional<bool> modeSelected() override { return origin().has_value(); }
    int selectMode() override { return 0; }

private:
    std::shared_ptr<gnome::DBusThread> dbus;
    std::shared_ptr<gnome::GnomeDisplays> displays;
    std::shared_ptr<gnome::VirtualMonitors> monitors;
    std::shared_ptr<gnome::VirtualFrames> frames;
    std::unique_ptr<pipewire::PipeWireStream> reader;
    const std::string connector;
    const std::uint32_t id;
};

// Each display gets its own references to the shared services, so it can outlive the factory.
class GnomeVirtualDisplays final : public VirtualDisplayFactory {
public:
    GnomeVirtualDisplays(std::shared_ptr<gnome::DBusThread> dbus, std::shared_ptr<gnome::GnomeDisplays> displays,
                         std::shared_ptr<gnome::VirtualMonitors> monitors)
        : dbus(std::move(dbus)), displays(std::move(displays)), monitors(std::move(monitors))
    {
    }

    tl::expected<std::shared_ptr<VirtualDisplay>, VirtualDisplayFailure>
    create(const VirtualDisplayDescriptor& descriptor) override;
    // Mutter lays monitors out in logical pixels (a scale-2 monitor covers half its pixels) or,
    // by default, in physical ones; origins and sizes are in the layout's own.
    int pixelsPerPoint() const override
    {
        const auto state = displays->state();
        // At 2, a monitor 2560 pixels wide covers 1280 points. An unreadable state counts as a
        // physical layout and gives 1.
        return state && state->logicalLayout ? static_cast<int>(virtualScale) : 1;
    }

private:
    // Waits for a monitor whose connector is not in `before`; its connector, or nothing in time.
    std::optional<std::string> awaitNewMonitor(const std::set<std::string>& before);

    std::shared_ptr<gnome::DBusThread> dbus;
    std::shared_ptr<gnome::GnomeDisplays> displays;
    std::shared_ptr<gnome::VirtualMonitors> monitors;
};

std::optional<std::string> GnomeVirtualDisplays::awaitNewMonitor(const std::set<std::string>& before)
{
    struct Changes {
        std::mutex mutex;
        std::condition_variable changed;
        int count = 0;
    };
    // Shared with the callback, so a signal handled while this function returns still finds its
    // mutex and counter.
    auto changes = std::make_shared<Changes>();
    auto watch = displays->config()->watch([changes] {
        std::lock_guard lock(changes->mutex);
        ++changes->count;
        changes->changed.notify_all();
    });
    const auto deadline = std::chrono::steady_clock::now() + appearLimit;
    for (;;) {
        int seen = 0;
        {
            // The count is taken before the monitors are read. A change during the read then makes
            // it differ from `seen`, say 4 against 3, and the wait below returns at once instead
            // of missing it.
            std::lock_guard lock(changes->mutex);
            seen = changes->count;
        }
        // Read straight from Mutter: the cache may not have heard of the change yet.
        if (const auto state = displays->config()->currentState()) {
            for (const auto& monitor : state->monitors) {
                if (!before.contains(monitor.connector)) {
                    return monitor.connector;
                }
            }
        }
        // Reached after a failed read too, and after changes that brought no new connector. The
        // lock is not held during the read, so the signal callback is not blocked by it.
        std::unique_lock lock(changes->mutex);
        if (!changes->changed.wait_until(lock, deadline, [&] { return changes->count != seen; })) {
            return std::nullopt;
        }
    }
}

tl::expected<std::shared_ptr<VirtualDisplay>, VirtualDisplayFailure>
GnomeVirtualDisplays::create(const VirtualDisplayDescriptor& descriptor)
{
    if (descriptor.pixelsWide <= 0 || descriptor.pixelsHigh <= 0 || descriptor.pixelsWide % 2 != 0 ||
        descriptor.pixelsHigh % 2 != 0) {
        return tl::unexpected(error(std::errc::invalid_argument));
    }
    // Read from Mutter, not from the cache: a monitor missing from a stale list would later pass
    // for the new one.
    const auto before = displays->config()->currentState();
    if (!before) {
        return tl::unexpected(error(std::errc::not_connected));
    }
    std::set<std::string> known;
    for (const auto& monitor : before->monitors) {
        known.insert(monitor.connector);
    }
    auto frames = std::make_shared<gnome::VirtualFrames>();
    // The frames are given this session further down, so a strong reference here would make the
    // two keep each other alive.
    auto session = gnome::MutterSession::make(dbus, [weak = std::weak_ptr(frames)](std::string why) {
        if (auto live = weak.lock()) {
            live->end(std::move(why));
        }
    });
    if (!session) {
        return tl::unexpected(error(std::errc::not_connected));
    }
    auto node = (*session)->recordVirtual(gnome::mutter::CursorMode::metadata).and_then([&] {
        return (*session)->start();
    });
    if (!node) {
        (*session)->stop();
        return tl::unexpected(VirtualDisplayFailure(error(std::errc::not_supported), node.error()));
    }
    // The monitor exists while this reader is connected, at the size and the rate it asks for.
    const int rate = static_cast<int>(std::lround(std::clamp(descriptor.refreshRate, 1.0, 240.0)));
    frames->setSession(*session);
    auto reader = pipewire::PipeWireStream::connect(*node, std::pair{descriptor.pixelsWide, descriptor.pixelsHigh},
                                                    rate, frames->streamHandlers(frames));
    if (!reader) {
        (*session)->stop();
        return tl::unexpected(error(std::errc::not_connected));
    }
    const auto connector = awaitNewMonitor(known);
    // Read again after the wait, for a current serial and current positions. The monitor may have
    // gone in between, which the test below catches.
    const auto state = displays->config()->currentState();
    if (!connector || !state || state->findConnector(*connector) == nullptr) {
        reader->reset();
        (*session)->stop();
        return tl::unexpected(VirtualDisplayFailure(error(std::errc::timed_out),
                                                    "Mutter added no monitor for the virtual screen cast"));
    }
    auto layout = gnome::layoutOf(*state);
    gnome::placeBeside(layout, *connector, virtualScale, descriptor.origin, state->logicalLayout);
    // A refused placement leaves the monitor where Mutter put it, at scale 1: still usable.
    (void)gnome::applyLayout(*dbus, state->serial, layout);
    const std::uint32_t id = state->findConnector(*connector)->displayID;
    // Must come before add: from then on a capture can attach at once and ask for a wake, which
    // needs the reader.
    frames->setReader(reader->get());
    monitors->add(id, frames);
    return std::make_shared<GnomeVirtualDisplay>(dbus, displays, monitors, std::move(frames), std::move(*reader),
                                                 *connector, id);
}

} // namespace

// Asks nothing of Mutter here; if its screen cast is not available, create reports that.
std::shared_ptr<VirtualDisplayFactory> makeGnomeVirtualDisplays(std::shared_ptr<gnome::DBusThread> dbus,
                                                                std::shared_ptr<gnome::GnomeDisplays> displays,
                                                                std::shared_ptr<gnome::VirtualMonitors> monitors)
{
    return std::make_shared<GnomeVirtualDisplays>(std::move(dbus), std::move(displays), std::move(monitors));
}

} // namespace tarn
