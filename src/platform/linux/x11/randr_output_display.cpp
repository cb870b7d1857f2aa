/*
 * Adds a virtual display to an X server by driving a spare output from an idle CRTC with a mode
 * created for it. makeOutputDisplay() finds the pair, makes the mode, attaches it to the output
 * and hands them to an OutputDisplay, whose place() serves the first showing and later moves
 * alike. Other clients can change the server's state in between, so each operation reads it
 * afresh. The overrides that talk to the server hold its lock while they work; place(), ownRect()
 * and the free functions do not lock.
 */
#include "platform/linux/x11/randr_output_display.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "platform/linux/x11/cvt_modeline.h"
#include "platform/linux/x11/randr_names.h"

namespace tarn::x11 {

namespace {

struct FreeOutput {
    RROutput output = 0;
    RRCrtc crtc = 0;
    std::string name;
};

// True when the output has no monitor of its own: nothing is plugged in, or what the server
// says is plugged in has no modes but ours (the dummy driver calls an output it has driven
// connected from then on). A real monitor that is merely switched off is left alone.
bool isSpare(RandrServer& server, XRRScreenResources& resources, const XRROutputInfo& output)
{
    if (output.connection == RR_Disconnected) {
        return true;
    }
    // A connected output without any modes passes as well. The modes of every process of the
    // program count as ours, so one left by a dead sender does not block the output.
    for (int m = 0; m < output.nmode; ++m) {
        if (!ownerOf(server.modeName(resources, output.modes[m]))) {
            return false;
        }
    }
    return true;
}

// A spare output without a CRTC that can drive it from a CRTC that drives nothing.
std::optional<FreeOutput> findFreeOutput(RandrServer& server, XRRScreenResources& resources)
{
    // The first fitting pair in the server's order wins. An output that already has a CRTC is in
    // use, even if all its modes are ours.
    for (int i = 0; i < resources.noutput; ++i) {
        OutputInfo output = server.outputInfo(resources, resources.outputs[i]);
        if (!output || output->crtc != None || !isSpare(server, resources, *output)) {
            continue;
        }
        for (int c = 0; c < output->ncrtc; ++c) {
            CrtcInfo crtc = server.crtcInfo(resources, output->crtcs[c]);
            if (crtc && crtc->mode == None && crtc->noutput == 0) {
                return FreeOutput{resources.outputs[i], output->crtcs[c], std::string(output->name, output->nameLen)};
            }
        }
    }
    return std::nullopt;
}

// Owns the mode and the use of the CRTC for as long as it lives: the destructor turns the CRTC off
// and removes the mode, also when the first place() failed.
class OutputDisplay final : public VirtualDisplay {
public:
    // The id is the atom of the output's name, so the same output gives the same id while the
    // server keeps its atoms. It is read through this->, because the parameters have been moved
    // from by then, and it must stay declared after server and free.
    OutputDisplay(std::shared_ptr<RandrServer> server, FreeOutput free, RRMode mode, std::string modeName, int width,
                  int height, double refreshRate)
        : server(std::move(server)), free(std::move(free)), mode(mode), modeName(std::move(modeName)), width(width),
          height(height), refreshRate(refreshRate), id(static_cast<std::uint32_t>(this->server->atom(this->free.name)))
    {
    }

    ~OutputDisplay() override
    {
        std::lock_guard guard(server->lock);
        // The server refuses to destroy a mode that is in use, so the CRTC lets go of it first,
        // then the output, and only then is the mode destroyed.
        server->setCrtc(free.crtc, 0, 0, None, RR_Rotate_0, {});
        ScreenResources resources = server->resources();
        if (resources && !modeGone(*resources, mode)) {
            if (outputOffers(*server, *resources, free.output, mode)) {
                XRRDeleteOutputMode(server->display(), free.output, mode);
            }
            XRRDestroyMode(server->display(), mode);
        }
        // Closes the gap the display leaves: with it gone from the left of the main monitor, the
        // others move back to the corner and the screen shrinks.
        compactScreen(*server);
        server->sync();
    }

    std::uint32_t displayID() const override { return id; }

    std::optional<DisplayPoint> origin() override
    {
        std::lock_guard guard(server->lock);
        const auto rect = ownRect();
        const auto main = server->mainMonitor();
        if (!rect || !main) {
            return std::nullopt;
        }
        // Counted from the main monitor's corner, as place() expects it: a display at x = 0 with
        // the main monitor at x = 1280 reports -1280.
        return DisplayPoint{static_cast<double>(rect->x - main->rect.x), static_cast<double>(rect->y - main->rect.y)};
    }

    int setOrigin(std::int32_t x, std::int32_t y) override
    {
        std::lock_guard guard(server->lock);
        return place(std::pair{x, y});
    }

    bool isMirrored() override
    {
        std::lock_guard guard(server->lock);
        const auto rect = ownRect();
        ScreenResources resources = server->resources();
        if (!rect || !resources) {
            return false;
        }
        const auto crtcs = server->activeCrtcs(*resources);
        // Our own CRTC is left out, since it would match itself.
        return std::any_of(crtcs.begin(), crtcs.end(), [&](const ActiveCrtc& other) {
            return other.crtc != free.crtc && showsSameArea(other.rect, *rect);
        });
    }

    int detachFromMirrors() override
    {
        std::lock_guard guard(server->lock);
        // Without an origin the display goes past the right edge of everything else, where it can
        // share no area with another CRTC.
        return place(std::nullopt);
    }

    // None when the mode no longer exists, the output no longer offers it or the CRTC cannot be
    // read; false when the CRTC is off or shows another mode. selectMode() can bring the mode back
    // in these cases.
    std::optional<bool> modeSelected() override
    {
        std::lock_guard guard(server->lock);
        ScreenResources resources = server->resources();
        CrtcInfo crtc = resources ? server->crtcInfo(*resources, free.crtc) : nullptr;
        if (!crtc || modeGone(*resources, mode) || !outputOffers(*server, *resources, free.output, mode)) {
            return std::nullopt;
        }
        return crtc->mode == mode;
    }

    int selectMode() override
    {
        std::lock_guard guard(server->lock);
        // Another client may have taken the mode away: make it again first.
        const RRMode kept = keepMode(*server, free.output, mode, modeName, width, height, refreshRate);
        if (kept == None) {
            return BadName;
        }
        // A mode made again has a new id, which later calls and the destructor must use.
        mode = kept;
        const auto rect = ownRect();
        const auto main = server->mainMonitor();
        // The display stays where it is if its CRTC still shows something, even in another mode; a
        // CRTC that was turned off has no position to keep.
        if (rect && main) {
            return place(std::pair{rect->x - main->rect.x, rect->y - main->rect.y});
        }
        return place(std::nullopt);
    }

    // Shows the mode on the CRTC at `origin` (from the main monitor's corner; none: right of
    // everything), moving the others when it lies left of or above them. The server's error.
    int place(std::optional<std::pair<int, int>> origin)
    {
        failureReason.clear();
        ScreenResources resources = server->resources();
        const auto main = server->mainMonitor();
        if (!resources) {
            return BadImplementation;
        }
        std::vector<ActiveCrtc> others = server->activeCrtcs(*resources);
        // Our own old position must not count as an obstacle or widen the layout. The remaining
        // order matters: rects and layout.others share their indices with others.
        std::erase_if(others, [&](const ActiveCrtc& crtc) { return crtc.crtc == free.crtc; });
        std::vector<Rect> rects;
        for (const ActiveCrtc& crtc : others) {
            rects.push_back(crtc.rect);
        }
        // With no main monitor the origin counts from the root window's corner.
        const Rect mainRect = main ? main->rect : Rect{};
        const Layout layout = placeDisplay(rects, mainRect, width, height, origin);
        const auto largest = server->maximumScreenSize();
        // Checked before the first change, so a desktop that is too large leaves the present
        // arrangement as it was.
        if (layout.screenWidth > largest.width || layout.screenHeight > largest.height) {
            failureReason = screenCannotGrow(largest, layout.screenWidth, layout.screenHeight);
            return BadMatch;
        }
        const auto now = server->screenSize();
        // A CRTC must lie inside the screen, so the screen grows before anything moves. It does
        // not shrink yet, because the CRTCs still stand at their old places. Example: a 1280x720
        // display at origin (-1280, 0) of a lone 1920x1080 monitor needs 3200x1080; the monitor
        // moves to x = 1280 and the display gets x = 0.
        if (layout.screenWidth > now.width || layout.screenHeight > now.height) {
            server->setScreenSize(std::max(layout.screenWidth, now.width), std::max(layout.screenHeight, now.height));
        }
        for (std::size_t i = 0; i < others.size(); ++i) {
            if (layout.others[i] != others[i].rect) {
                server->setCrtc(others[i].crtc, layout.others[i].x, layout.others[i].y, others[i].mode,
                                others[i].rotation, others[i].outputs);
            }
        }
        server->setCrtc(free.crtc, layout.placed.x, layout.placed.y, mode, RR_Rotate_0, {free.output});
        // Trims what the growth above left over, for instance when the display moved back from far
        // right.
        compactScreen(*server);
        // X errors arrive later than the requests that cause them, so the outcome is known only
        // after this sync.
        return server->sync();
    }

    // Why the last place() failed, when the server's error does not say it all.
    std::string failureReason;

private:
    // The area our CRTC shows now, whichever mode it has; none while it is off. Its size can thus
    // differ from width and height.
    std::optional<Rect> ownRect()
    {
        ScreenResources resources = server->resources();
        CrtcInfo crtc = resources ? server->crtcInfo(*resources, free.crtc) : nullptr;
        if (!crtc || crtc->mode == None) {
            return std::nullopt;
        }
        return Rect{crtc->x, crtc->y, static_cast<int>(crtc->width), static_cast<int>(crtc->height)};
    }

    const std::shared_ptr<RandrServer> server;
    const FreeOutput free;
    // Not const, unlike its neighbours: selectMode() replaces it when the mode had to be made
    // again.
    RRMode mode;
    const std::string modeName;
    const int width;
    const int height;
    const double refreshRate;
    const std::uint32_t id;
};

} // namespace

// Returns None when the server refuses. The name must be new to the server, which answers a name
// already taken with an error.
RRMode createMode(RandrServer& server, const std::string& name, int width, int height, double refreshRate)
{
    const Modeline timings = cvtReducedBlanking(width, height, refreshRate);
    XRRModeInfo* info = XRRAllocModeInfo(name.c_str(), static_cast<int>(name.size()));
    info->width = static_cast<unsigned>(timings.hDisplay);
    info->height = static_cast<unsigned>(timings.vDisplay);
    info->dotClock = static_cast<unsigned long>(timings.pixelClockHz);
    info->hSyncStart = static_cast<unsigned>(timings.hSyncStart);
    info->hSyncEnd = static_cast<unsigned>(timings.hSyncEnd);
    info->hTotal = static_cast<unsigned>(timings.hTotal);
    info->vSyncStart = static_cast<unsigned>(timings.vSyncStart);
    info->vSyncEnd = static_cast<unsigned>(timings.vSyncEnd);
    info->vTotal = static_cast<unsigned>(timings.vTotal);
    // Each sync pulse gets exactly one of its two polarity flags.
    info->modeFlags = (timings.hSyncPositive ? RR_HSyncPositive : RR_HSyncNegative) |
                      (timings.vSyncPositive ? RR_VSyncPositive : RR_VSyncNegative);
    const RRMode mode = XRRCreateMode(server.display(), server.root(), info);
    XRRFreeModeInfo(info);
    return server.sync() == 0 ? mode : None;
}

bool modeGone(XRRScreenResources& resources, RRMode mode)
{
    for (int i = 0; i < resources.nmode; ++i) {
        if (resources.modes[i].id == mode) {
            return false;
        }
    }
    return true;
}

bool outputOffers(RandrServer& server, XRRScreenResources& resources, RROutput output, RRMode mode)
{
    OutputInfo info = server.outputInfo(resources, output);
    return info && std::find(info->modes, info->modes + info->nmode, mode) != info->modes + info->nmode;
}

// Three cases: a mode that is gone is created and attached, one that exists but was taken off the
// output is only attached, and one still offered is returned untouched. The returned id can differ
// from the one passed in, so the caller has to store it.
RRMode keepMode(RandrServer& server, RROutput output, RRMode mode, const std::string& name, int width, int height,
                double refreshRate)
{
    ScreenResources resources = server.resources();
    if (!resources) {
        return None;
    }
    if (modeGone(*resources, mode)) {
        mode = createMode(server, name, width, height, refreshRate);
        if (mode == None) {
            return None;
        }
    } else if (outputOffers(server, *resources, output, mode)) {
        return mode;
    }
    XRRAddOutputMode(server.display(), output, mode);
    return server.sync() == 0 ? mode : None;
}

std::string screenCannotGrow(RandrServer::ScreenSize largest, int width, int height)
{
    return fmt::format("the X server's screen can grow to {}x{} at most, and the desktop with this display needs "
                       "{}x{}",
                       largest.width, largest.height, width, height);
}

VirtualDisplayFailure refusal(int error, std::string reason)
{
    if (reason.empty()) {
        reason = fmt::format("the X server refused the display's configuration (error {})", error);
    }
    // The server's error codes are small numbers of their own; the code says only that it refused.
    return {std::make_error_code(std::errc::io_error), std::move(reason)};
}

// A missing, infinite or NaN coordinate counts as no origin at all, which puts the display right
// of everything.
std::optional<std::pair<int, int>> requestedOrigin(const VirtualDisplayDescriptor& descriptor)
{
    if (!descriptor.origin || !std::isfinite(descriptor.origin->x) || !std::isfinite(descriptor.origin->y)) {
        return std::nullopt;
    }
    // Truncated toward zero, held to what an int holds.
    const auto whole = [](double value) {
        // Clamped before the cast, since converting a double beyond int's range is undefined.
        // -10.7 becomes -10, and 1e12 becomes INT_MAX, which placeDisplay() then holds to 32767.
        return static_cast<int>(std::clamp(std::trunc(value), static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
    };
    return std::pair{whole(descriptor.origin->x), whole(descriptor.origin->y)};
}

// Moves all active CRTCs by the same amount so that the leftmost and topmost edges are at 0, then
// fits the screen to them. Their positions relative to each other stay the same.
void compactScreen(RandrServer& server)
{
    ScreenResources resources = server.resources();
    if (!resources) {
        return;
    }
    const std::vector<ActiveCrtc> crtcs = server.activeCrtcs(*resources);
    // With nothing shown the extent would be 0 × 0, which is no valid screen size.
    if (crtcs.empty()) {
        return;
    }
    int left = INT_MAX;
    int top = INT_MAX;
    for (const ActiveCrtc& crtc : crtcs) {
        left = std::min(left, crtc.rect.x);
        top = std::min(top, crtc.rect.y);
    }
    std::vector<Rect> moved;
    for (const ActiveCrtc& crtc : crtcs) {
        Rect rect = crtc.rect;
        rect.x -= left;
        rect.y -= top;
        if (rect != crtc.rect) {
            server.setCrtc(crtc.crtc, rect.x, rect.y, crtc.mode, crtc.rotation, crtc.outputs);
        }
        moved.push_back(rect);
    }
    const Rect extent = extentOf(moved);
    const auto now = server.screenSize();
    // Comes after the moves, because the server refuses a screen too small for an active CRTC. A
    // lone 1920x1080 CRTC at x = 1280 on a 3200x1080 screen goes to x = 0 first, then the screen
    // becomes 1920x1080.
    if (extent.width != now.width || extent.height != now.height) {
        server.setScreenSize(extent.width, extent.height);
    }
}

// None means that the server has no spare output with an idle CRTC, or that its resources cannot
// be read; an error means that a pair was found but the server refused a later step.
MadeDisplay makeOutputDisplay(std::shared_ptr<RandrServer> server, const VirtualDisplayDescriptor& descriptor)
{
    ScreenResources resources = server->resources();
    if (!resources) {
        return std::nullopt;
    }
    auto free = findFreeOutput(*server, *resources);
    if (!free) {
        return std::nullopt;
    }
    // The process id and serial keep names of different senders and displays apart: process 4321
    // with serial 255 at 1920x1080 gives "TARN-4321-000000ff-1920x1080".
    const std::string modeName =
        ownName(fmt::format("{:08x}-{}x{}", descriptor.serial, descriptor.pixelsWide, descriptor.pixelsHigh));
    const RRMode mode =
        createMode(*server, modeName, descriptor.pixelsWide, descriptor.pixelsHigh, descriptor.refreshRate);
    if (mode == None) {
        return tl::unexpected(refusal(BadName, "the X server refused the new mode " + modeName));
    }
    XRRAddOutputMode(server->display(), free->output, mode);
    if (const int error = server->sync(); error != 0) {
        // No OutputDisplay owns the mode yet, so it has to be destroyed by hand here.
        XRRDestroyMode(server->display(), mode);
        server->sync();
        return tl::unexpected(refusal(error));
    }
    auto display = std::make_shared<OutputDisplay>(server, std::move(*free), mode, modeName, descriptor.pixelsWide,
                                                   descriptor.pixelsHigh, descriptor.refreshRate);
    if (const int error = display->place(requestedOrigin(descriptor)); error != 0) {
        // The display's destructor takes the mode away again.
        return tl::unexpected(refusal(error, display->failureReason));
    }
    return display;
}

} // namespace tarn::x11
