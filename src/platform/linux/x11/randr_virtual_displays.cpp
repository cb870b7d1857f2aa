#include "platform/linux/x11/randr_virtual_displays.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/linux/x11/randr_combined_display.h"
#include "platform/linux/x11/randr_names.h"
#include "platform/linux/x11/randr_output_display.h"
#include "platform/linux/x11/randr_server.h"

namespace tarn {

namespace {

using x11::RandrServer;

class Factory final : public VirtualDisplayFactory {
public:
    explicit Factory(std::shared_ptr<RandrServer> server) : server(std::move(server)) {}

    tl::expected<std::shared_ptr<VirtualDisplay>, std::error_code>
    create(const VirtualDisplayDescriptor& descriptor) override
    {
        std::lock_guard guard(server->lock);
        for (const auto make : {&x11::makeOutputDisplay, &x11::makeCombinedDisplay}) {
            auto made = make(server, descriptor);
            if (!made) {
                continue;
            }
            if (!*made) {
                // The server's error codes are small numbers of their own; say only that it refused.
                return tl::unexpected(std::make_error_code(std::errc::io_error));
            }
            return std::move(**made);
        }
        return tl::unexpected(std::make_error_code(std::errc::not_supported));
    }

private:
    std::shared_ptr<RandrServer> server;
};

// A combined mode left on the single CRTC: gives it back a mode of the main area's size.
void restoreMainMode(RandrServer& server, const x11::Rect& main)
{
    x11::ScreenResources resources = server.resources();
    if (!resources) {
        return;
    }
    for (const x11::ActiveCrtc& crtc : server.activeCrtcs(*resources)) {
        if (!x11::isLeftover(server.modeName(*resources, crtc.mode)) || crtc.outputs.empty()) {
            continue;
        }
        x11::OutputInfo output = server.outputInfo(*resources, crtc.outputs[0]);
        for (int i = 0; output && i < output->nmode; ++i) {
            const XRRModeInfo* mode = nullptr;
            for (int m = 0; m < resources->nmode; ++m) {
                if (resources->modes[m].id == output->modes[i]) {
                    mode = &resources->modes[m];
                }
            }
            if (mode != nullptr && static_cast<int>(mode->width) == main.width &&
                static_cast<int>(mode->height) == main.height &&
                !x11::ownerOf(std::string(mode->name, mode->nameLength))) {
                server.setCrtc(crtc.crtc, 0, 0, mode->id, crtc.rotation, crtc.outputs);
                server.setScreenSize(main.width, main.height);
                break;
            }
        }
    }
}

// Takes away the monitors, CRTC configurations and modes of senders that died.
std::vector<std::string> removeLeftovers(RandrServer& server)
{
    std::lock_guard guard(server.lock);
    std::vector<std::string> removed;
    std::optional<x11::Rect> mainArea;
    for (const x11::MonitorEntry& monitor : server.monitors()) {
        if (x11::isLeftover(monitor.nameText)) {
            if (monitor.nameText.ends_with("-main")) {
                mainArea = monitor.rect;
            }
            server.deleteMonitor(monitor.name);
            removed.push_back(monitor.nameText);
        }
    }
    if (mainArea) {
        restoreMainMode(server, *mainArea);
    }
    x11::ScreenResources resources = server.resources();
    if (!resources) {
        return removed;
    }
    for (const x11::ActiveCrtc& crtc : server.activeCrtcs(*resources)) {
        if (x11::isLeftover(server.modeName(*resources, crtc.mode))) {
            server.setCrtc(crtc.crtc, 0, 0, None, RR_Rotate_0, {});
        }
    }
    for (int i = 0; i < resources->noutput; ++i) {
        x11::OutputInfo output = server.outputInfo(*resources, resources->outputs[i]);
        for (int m = 0; output && m < output->nmode; ++m) {
            if (x11::isLeftover(server.modeName(*resources, output->modes[m]))) {
                XRRDeleteOutputMode(server.display(), resources->outputs[i], output->modes[m]);
            }
        }
    }
    for (int m = 0; m < resources->nmode; ++m) {
        const std::string name(resources->modes[m].name, resources->modes[m].nameLength);
        if (x11::isLeftover(name)) {
            XRRDestroyMode(server.display(), resources->modes[m].id);
            removed.push_back(name);
        }
    }
    x11::compactScreen(server);
    server.sync();
    return removed;
}

} // namespace

tl::expected<RandrVirtualDisplays, std::string> makeRandrVirtualDisplays(const char* displayName)
{
    auto server = RandrServer::open(displayName);
    if (!server) {
        return tl::unexpected(std::string("the X display cannot be opened or has no RandR 1.5"));
    }
    RandrVirtualDisplays made;
    made.removedLeftovers = removeLeftovers(*server);
    made.factory = std::make_shared<Factory>(std::move(server));
    return made;
}

std::optional<std::string> monitorNameOf(std::uint32_t displayID, const char* displayName)
{
    auto server = RandrServer::open(displayName);
    if (!server) {
        return std::nullopt;
    }
    std::lock_guard guard(server->lock);
    std::string name = server->atomName(displayID);
    if (server->sync() != 0 || name.empty()) {
        return std::nullopt;
    }
    return name;
}

} // namespace tarn
