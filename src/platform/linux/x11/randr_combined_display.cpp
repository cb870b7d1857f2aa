/*
 * Adds a virtual display to an X server that has a single CRTC with a single output, by giving
 * that CRTC a mode large enough for both areas and describing each area as a RandR monitor.
 * makeCombinedDisplay() checks that the server fits and is not taken, then builds the object and
 * calls place(). Later changes of origin, mirroring or mode go through place() again, with
 * server->lock held by the calling override. The state recorded in SingleCrtc before the first
 * change is what the destructor puts back.
 */
#include "platform/linux/x11/randr_combined_display.h"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "platform/linux/x11/randr_names.h"
#include "platform/linux/x11/randr_output_display.h"

namespace tarn::x11 {

namespace {

// The one CRTC and its output, and what it showed before.
struct SingleCrtc {
    ActiveCrtc crtc;
    RROutput output = 0;
    int mainWidthMillimetres = 0;
    int mainHeightMillimetres = 0;
};

std::optional<SingleCrtc> findSingleCrtc(RandrServer& server, XRRScreenResources& resources)
{
    // Counts idle CRTCs too: a server with a second one, even unused, is not handled here.
    if (resources.ncrtc != 1) {
        return std::nullopt;
    }
    const auto active = server.activeCrtcs(resources);
    // One output is required because the CRTC is later set, and restored, with exactly that
    // output.
    if (active.size() != 1 || active[0].outputs.size() != 1) {
        return std::nullopt;
    }
    SingleCrtc single{active[0], active[0].outputs[0], 0, 0};
    OutputInfo output = server.outputInfo(resources, single.output);
    const Rect& rect = single.crtc.rect;
    // 96 dpi when the output has no physical size.
    single.mainWidthMillimetres = output && output->mm_width > 0 ? static_cast<int>(output->mm_width) : rect.width * 254 / 960;
    // Multiplying before dividing keeps the integer result close: 1080 pixels give 1080 * 254 /
    // 960 = 285 mm.
    single.mainHeightMillimetres =
        output && output->mm_height > 0 ? static_cast<int>(output->mm_height) : rect.height * 254 / 960;
    return single;
}

// The root window property that says which monitor a process made, so that a later start can
// take away what a sender that died left: the monitor itself carries the display's name.
std::string monitorMarker(std::uint32_t serial)
{
    // The serial is padded to eight hex digits, so 0x1a is written as 0000001a.
    return ownName(fmt::format("{}{:08x}", monitorMarkerInfix, serial));
}

class CombinedDisplay final : public VirtualDisplay {
public:
    // The parameter `server` is already moved from when `id` is initialised, hence this->server.
    // Members initialise in declaration order, so `server` and `ownMonitor` must stay declared
    // before `id`.
    CombinedDisplay(std::shared_ptr<RandrServer> server, SingleCrtc single, const VirtualDisplayDescriptor& descriptor)
        : server(std::move(server)), single(std::move(single)), width(descriptor.pixelsWide),
          height(descriptor.pixelsHigh), widthMillimetres(static_cast<int>(descriptor.widthMillimetres)),
          heightMillimetres(static_cast<int>(descriptor.heightMillimetres)),
          ownMonitor(descriptor.name.empty() ? ownName(fmt::format("{:08x}", descriptor.serial))
                                             : latin1FromUtf8(descriptor.name)),
          mainMonitor(ownName("main")), marker(monitorMarker(descriptor.serial)),
          id(static_cast<std::uint32_t>(this->server->atom(ownMonitor)))
    {
        // Set before place() creates the monitor, so the record precedes the monitor it names.
        this->server->setRootText(marker, ownMonitor);
    }

    // Also runs when the first place() fails, so it must cope with a half-made display: dropMode()
    // ignores None. The CRTC returns to its old mode before the screen shrinks, because RandR
    // refuses a screen smaller than an active CRTC. The combined mode goes last, once the CRTC no
    // longer shows it.
    ~CombinedDisplay() override
    {
        std::lock_guard guard(server->lock);
        server->deleteMonitor(server->atom(ownMonitor));
        server->deleteMonitor(server->atom(mainMonitor));
        server->deleteRootProperty(server->atom(marker));
        const Rect& main = single.crtc.rect;
        server->setCrtc(single.crtc.crtc, main.x, main.y, single.crtc.mode, single.crtc.rotation, {single.output});
        server->setScreenSize(main.right(), main.bottom());
        dropMode(combinedMode);
        server->sync();
    }

    std::uint32_t displayID() const override { return id; }

    // Relative to the main monitor, not to the screen. The combined CRTC starts at 0,0, so a
    // display on the left pushes the main area right: own at x 0 and main at x 1280 give -1280.
    std::optional<DisplayPoint> origin() override
    {
        std::lock_guard guard(server->lock);
        const auto [own, main] = monitorRects();
        if (!own || !main) {
            return std::nullopt;
        }
        return DisplayPoint{static_cast<double>(own->x - main->x), static_cast<double>(own->y - main->y)};
    }

    int setOrigin(std::int32_t x, std::int32_t y) override
    {
        std::lock_guard guard(server->lock);
        return place(std::pair{x, y});
    }

    bool isMirrored() override
    {
        std::lock_guard guard(server->lock);
        const auto [own, main] = monitorRects();
        return own && main && showsSameArea(*own, *main);
    }

    // Without a requested origin, placeDisplay() chooses the position.
    int detachFromMirrors() override
    {
        std::lock_guard guard(server->lock);
        return place(std::nullopt);
    }

    // Nothing means the mode no longer exists or the output no longer offers it; false means it is
    // available but the CRTC shows another one.
    std::optional<bool> modeSelected() override
    {
        std::lock_guard guard(server->lock);
        ScreenResources resources = server->resources();
        CrtcInfo crtc = resources ? server->crtcInfo(*resources, single.crtc.crtc) : nullptr;
        // `crtc` is null whenever `resources` is, so this test must come first to protect the
        // dereferences after it.
        if (!crtc || modeGone(*resources, combinedMode) ||
            !outputOffers(*server, *resources, single.output, combinedMode)) {
            return std::nullopt;
        }
        return crtc->mode == combinedMode;
    }

    int selectMode() override
    {
        std::lock_guard guard(server->lock);
        // Keeps the current position while both monitors exist. If another client removed either,
        // the position is unknown and placeDisplay() chooses anew.
        const auto [own, main] = monitorRects();
        if (own && main) {
            return place(std::pair{own->x - main->x, own->y - main->y});
        }
        return place(std::nullopt);
    }

    // Gives the CRTC a mode covering the main area and the display at `origin` and splits it
    // into the two monitors; makes the mode again when another client took it away, and shows it
    // again when another client changed the CRTC. The server's error.
    int place(std::optional<std::pair<int, int>> origin)
    {
        failureReason.clear();
        const Rect& mainArea = single.crtc.rect;
        const Layout layout = placeDisplay({mainArea}, mainArea, width, height, origin);
        const auto largest = server->maximumScreenSize();
        // Checked before any request is sent, so a layout that is too large leaves the present one
        // untouched.
        if (layout.screenWidth > largest.width || layout.screenHeight > largest.height) {
            failureReason = screenCannotGrow(largest, layout.screenWidth, layout.screenHeight);
            return BadMatch;
        }
        const std::pair size{layout.screenWidth, layout.screenHeight};
        RRMode previous = None;
        // A move can leave the size unchanged: beside a 1920x1080 main area, a 1280x720 display
        // going from y 0 to y 100 still needs 3200x1080. The mode is then kept and only the
        // monitors are redefined.
        if (combinedMode != None && combinedSize == size) {
            const RRMode kept = keepMode(*server, single.output, combinedMode, combinedName, size.first, size.second, 60.0);
            if (kept == None) {
                failureReason = "the X server refused the mode " + combinedName;
                return BadName;
            }
            combinedMode = kept;
        } else {
            const std::string name = ownName(fmt::format("combined-{}x{}", size.first, size.second));
            const RRMode mode = createMode(*server, name, size.first, size.second, 60.0);
            if (mode == None) {
                failureReason = "the X server refused the mode " + name;
                return BadName;
            }
            // The output must offer the mode before the CRTC can be set to it.
            XRRAddOutputMode(server->display(), single.output, mode);
            // The CRTC may still show the old mode here, so it is only remembered and is dropped
            // after the switch.
            previous = std::exchange(combinedMode, mode);
            combinedSize = size;
            combinedName = name;
        }
        if (!showsCombinedMode()) {
            const auto now = server->screenSize();
            // The screen must contain the CRTC both before and after the switch, so it first grows
            // to the larger of each dimension. Going from 3200x1080 to 1920x1800 passes through
            // 3200x1800, and the last call trims it.
            server->setScreenSize(std::max(now.width, size.first), std::max(now.height, size.second));
            server->setCrtc(single.crtc.crtc, 0, 0, combinedMode, single.crtc.rotation, {single.output});
            server->setScreenSize(size.first, size.second);
        }
        dropMode(previous);
        // A monitor's name cannot be set twice: take the old ones away first.
        server->deleteMonitor(server->atom(ownMonitor));
        server->deleteMonitor(server->atom(mainMonitor));
        // This result is ignored; place() returns that of the sync after both monitors are set.
        server->sync();
        // The output goes to the main monitor and the display's own monitor has none, since RandR
        // lets an output belong to one monitor only. Claiming it also stops the server from
        // listing an automatic monitor for the whole CRTC.
        server->setMonitor(mainMonitor, layout.others[0], single.mainWidthMillimetres, single.mainHeightMillimetres,
                           true, {single.output});
        server->setMonitor(ownMonitor, layout.placed, widthMillimetres, heightMillimetres, false, {});
        return server->sync();
    }

    // Why the last place() failed, when the server's error does not say it all.
    std::string failureReason;

private:
    // The display's own rectangle comes first, the main one second. Either is empty when no
    // monitor has that name, for example after another client deleted it.
    std::pair<std::optional<Rect>, std::optional<Rect>> monitorRects()
    {
        std::optional<Rect> own;
        std::optional<Rect> main;
        for (const MonitorEntry& monitor : server->monitors()) {
            if (monitor.nameText == ownMonitor) {
                own = monitor.rect;
            } else if (monitor.nameText == mainMonitor) {
                main = monitor.rect;
            }
        }
        return {own, main};
    }

    // Lets place() skip the mode switch when the CRTC is already right. The position counts too,
    // as the layout's rectangles assume a CRTC at 0,0.
    bool showsCombinedMode()
    {
        ScreenResources resources = server->resources();
        CrtcInfo crtc = resources ? server->crtcInfo(*resources, single.crtc.crtc) : nullptr;
        return crtc && crtc->mode == combinedMode && crtc->x == 0 && crtc->y == 0;
    }

    // Takes a mode of ours away, as far as another client has not done so already.
    void dropMode(RRMode mode)
    {
        // Read afresh each time, because other clients can remove modes between calls.
        ScreenResources resources = server->resources();
        if (mode == None || !resources || modeGone(*resources, mode)) {
            return;
        }
        // RandR refuses to destroy a mode that an output still lists, so it is detached first.
        if (outputOffers(*server, *resources, single.output, mode)) {
            XRRDeleteOutputMode(server->display(), single.output, mode);
        }
        XRRDestroyMode(server->display(), mode);
    }

    const std::shared_ptr<RandrServer> server;
    // The CRTC as it was before place() changed it; place() takes the main area's size from here,
    // not from the server.
    const SingleCrtc single;
    const int width;
    const int height;
    const int widthMillimetres;
    const int heightMillimetres;
    const std::string ownMonitor;
    const std::string mainMonitor;
    const std::string marker;
    const std::uint32_t id;
    // None until place() has created a mode; combinedName and combinedSize describe this mode and
    // change with it.
    RRMode combinedMode = None;
    std::string combinedName;
    std::optional<std::pair<int, int>> combinedSize;
};

} // namespace

// Returns nothing when the server does not have the single-CRTC shape, an error when it does but
// the display cannot be made, and otherwise the placed display.
MadeDisplay makeCombinedDisplay(std::shared_ptr<RandrServer> server, const VirtualDisplayDescriptor& descriptor)
{
    ScreenResources resources = server->resources();
    auto single = resources ? findSingleCrtc(*server, *resources) : std::nullopt;
    if (!single) {
        return std::nullopt;
    }
    // The CRTC already shows a combined mode: another sender extends this server.
    if (ownerOf(server->modeName(*resources, single->crtc.mode))) {
        return tl::unexpected(refusal(BadAccess, "another sender already extends this X server, whose one CRTC "
                                                 "holds a single extended desktop"));
    }
    auto display = std::make_shared<CombinedDisplay>(server, std::move(*single), descriptor);
    // On failure the returned error takes the reason text first; then `display` goes out of scope
    // and its destructor restores the CRTC and screen.
    if (const int error = display->place(requestedOrigin(descriptor)); error != 0) {
        return tl::unexpected(refusal(error, display->failureReason));
    }
    return display;
}

} // namespace tarn::x11
