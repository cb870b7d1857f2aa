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
    if (resources.ncrtc != 1) {
        return std::nullopt;
    }
    const auto active = server.activeCrtcs(resources);
    if (active.size() != 1 || active[0].outputs.size() != 1) {
        return std::nullopt;
    }
    SingleCrtc single{active[0], active[0].outputs[0], 0, 0};
    OutputInfo output = server.outputInfo(resources, single.output);
    const Rect& rect = single.crtc.rect;
    // 96 dpi when the output has no physical size.
    single.mainWidthMillimetres = output && output->mm_width > 0 ? static_cast<int>(output->mm_width) : rect.width * 254 / 960;
    single.mainHeightMillimetres =
        output && output->mm_height > 0 ? static_cast<int>(output->mm_height) : rect.height * 254 / 960;
    return single;
}

class CombinedDisplay final : public VirtualDisplay {
public:
    CombinedDisplay(std::shared_ptr<RandrServer> server, SingleCrtc single, const VirtualDisplayDescriptor& descriptor)
        : server(std::move(server)), single(std::move(single)), width(descriptor.pixelsWide),
          height(descriptor.pixelsHigh), widthMillimetres(static_cast<int>(descriptor.widthMillimetres)),
          heightMillimetres(static_cast<int>(descriptor.heightMillimetres)),
          ownMonitor(ownName(fmt::format("{:08x}", descriptor.serial))), mainMonitor(ownName("main")),
          id(static_cast<std::uint32_t>(this->server->atom(ownMonitor)))
    {
    }

    ~CombinedDisplay() override
    {
        std::lock_guard guard(server->lock);
        server->deleteMonitor(server->atom(ownMonitor));
        server->deleteMonitor(server->atom(mainMonitor));
        const Rect& main = single.crtc.rect;
        server->setCrtc(single.crtc.crtc, main.x, main.y, single.crtc.mode, single.crtc.rotation, {single.output});
        server->setScreenSize(main.right(), main.bottom());
        dropMode(combinedMode);
        server->sync();
    }

    std::uint32_t displayID() const override { return id; }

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
        return own && main && own->intersects(*main);
    }

    int detachFromMirrors() override
    {
        std::lock_guard guard(server->lock);
        return place(std::nullopt);
    }

    std::optional<bool> modeSelected() override
    {
        std::lock_guard guard(server->lock);
        ScreenResources resources = server->resources();
        CrtcInfo crtc = resources ? server->crtcInfo(*resources, single.crtc.crtc) : nullptr;
        if (!crtc) {
            return std::nullopt;
        }
        return crtc->mode == combinedMode;
    }

    int selectMode() override
    {
        std::lock_guard guard(server->lock);
        const auto [own, main] = monitorRects();
        if (own && main) {
            return place(std::pair{own->x - main->x, own->y - main->y});
        }
        return place(std::nullopt);
    }

    // Gives the CRTC a mode covering the main area and the display at `origin` and splits it
    // into the two monitors. The server's error.
    int place(std::optional<std::pair<int, int>> origin)
    {
        const Rect& mainArea = single.crtc.rect;
        const Layout layout = placeDisplay({mainArea}, mainArea, width, height, origin);
        int minWidth = 0;
        int minHeight = 0;
        int maxWidth = 0;
        int maxHeight = 0;
        XRRGetScreenSizeRange(server->display(), server->root(), &minWidth, &minHeight, &maxWidth, &maxHeight);
        if (layout.screenWidth > maxWidth || layout.screenHeight > maxHeight) {
            return BadMatch; // the server cannot grow that far
        }
        if (!combinedSize || *combinedSize != std::pair{layout.screenWidth, layout.screenHeight}) {
            const RRMode previous = combinedMode;
            const std::string name = ownName(fmt::format("combined-{}x{}", layout.screenWidth, layout.screenHeight));
            const RRMode mode = createMode(*server, name, layout.screenWidth, layout.screenHeight, 60.0);
            if (mode == None) {
                return BadName;
            }
            XRRAddOutputMode(server->display(), single.output, mode);
            const auto now = server->screenSize();
            server->setScreenSize(std::max(now.width, layout.screenWidth), std::max(now.height, layout.screenHeight));
            server->setCrtc(single.crtc.crtc, 0, 0, mode, single.crtc.rotation, {single.output});
            server->setScreenSize(layout.screenWidth, layout.screenHeight);
            combinedMode = mode;
            combinedSize = std::pair{layout.screenWidth, layout.screenHeight};
            dropMode(previous);
        }
        // A monitor's name cannot be set twice: take the old ones away first.
        server->deleteMonitor(server->atom(ownMonitor));
        server->deleteMonitor(server->atom(mainMonitor));
        server->sync();
        server->setMonitor(mainMonitor, layout.others[0], single.mainWidthMillimetres, single.mainHeightMillimetres,
                           true, {single.output});
        server->setMonitor(ownMonitor, layout.placed, widthMillimetres, heightMillimetres, false, {});
        return server->sync();
    }

private:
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

    void dropMode(RRMode mode)
    {
        if (mode != None) {
            XRRDeleteOutputMode(server->display(), single.output, mode);
            XRRDestroyMode(server->display(), mode);
        }
    }

    const std::shared_ptr<RandrServer> server;
    const SingleCrtc single;
    const int width;
    const int height;
    const int widthMillimetres;
    const int heightMillimetres;
    const std::string ownMonitor;
    const std::string mainMonitor;
    const std::uint32_t id;
    RRMode combinedMode = None;
    std::optional<std::pair<int, int>> combinedSize;
};

} // namespace

std::optional<tl::expected<std::shared_ptr<VirtualDisplay>, int>>
makeCombinedDisplay(std::shared_ptr<RandrServer> server, const VirtualDisplayDescriptor& descriptor)
{
    ScreenResources resources = server->resources();
    auto single = resources ? findSingleCrtc(*server, *resources) : std::nullopt;
    if (!single) {
        return std::nullopt;
    }
    // The CRTC already shows a combined mode: another sender extends this server.
    if (ownerOf(server->modeName(*resources, single->crtc.mode))) {
        return tl::unexpected(BadAccess);
    }
    auto display = std::make_shared<CombinedDisplay>(server, std::move(*single), descriptor);
    std::optional<std::pair<int, int>> origin;
    if (descriptor.origin) {
        origin = std::pair{static_cast<int>(descriptor.origin->x), static_cast<int>(descriptor.origin->y)};
    }
    if (const int error = display->place(origin); error != 0) {
        return tl::unexpected(error);
    }
    return display;
}

} // namespace tarn::x11
