/*
 * Gives the program its way to add virtual displays to an X server through RandR, after clearing
 * away what processes that no longer run left there. makeRandrVirtualDisplays opens one
 * connection, runs the cleanup on it and then passes it to the factory, so no display is made
 * before the cleanup is done. A server that opens without RandR 1.5 still yields a factory, one
 * whose every request fails with the reason. Work on the server's configuration happens under the
 * lock of the shared RandrServer.
 */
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

    // X11 has no per-monitor scale: the desktop counts in pixels.
    int pixelsPerPoint() const override { return 1; }

    tl::expected<std::shared_ptr<VirtualDisplay>, VirtualDisplayFailure>
    create(const VirtualDisplayDescriptor& descriptor) override
    {
        // Held across both attempts, so each maker works on a configuration no other holder of the
        // lock changes. The mutex is recursive, so code called from here may take it again.
        std::lock_guard guard(server->lock);
        // The order matters: a spare output is tried first, and widening the single CRTC is the
        // fallback.
        for (const auto make : {&x11::makeOutputDisplay, &x11::makeCombinedDisplay}) {
            auto made = make(server, descriptor);
            if (!made) {
                continue;
            }
            // The server is of this maker's kind but refused: that failure is the answer, and the
            // next maker is not tried.
            if (!*made) {
                return tl::unexpected(std::move(made->error()));
            }
            return std::move(**made);
        }
        return tl::unexpected(VirtualDisplayFailure{
            std::make_error_code(std::errc::not_supported),
            "the X server has no spare output with a CRTC of its own, nor a single CRTC whose mode can be widened"});
    }

private:
    std::shared_ptr<RandrServer> server;
};

// A display server we cannot add displays to: says why at each request.
class UnsupportedFactory final : public VirtualDisplayFactory {
public:
    explicit UnsupportedFactory(std::string reason) : reason(std::move(reason)) {}

    int pixelsPerPoint() const override { return 1; }

    tl::expected<std::shared_ptr<VirtualDisplay>, VirtualDisplayFailure>
    create(const VirtualDisplayDescriptor&) override
    {
        return tl::unexpected(VirtualDisplayFailure{std::make_error_code(std::errc::not_supported), reason});
    }

private:
    const std::string reason;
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
            // An output lists only mode ids; size and name come from the server-wide mode list.
            const XRRModeInfo* mode = nullptr;
            for (int m = 0; m < resources->nmode; ++m) {
                if (resources->modes[m].id == output->modes[i]) {
                    mode = &resources->modes[m];
                }
            }
            if (mode != nullptr && static_cast<int>(mode->width) == main.width &&
                static_cast<int>(mode->height) == main.height &&
                !x11::ownerOf(std::string(mode->name, mode->nameLength))) {
                // The CRTC shrinks before the root window, since the server refuses a root window
                // that an active CRTC reaches beyond. With a 3200 × 1080 combined mode and a 1920
                // × 1080 main area, resizing first would fail.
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
    // The monitors named after a receiver, found through the notes their makers left.
    for (const Atom property : server.rootProperties()) {
        const std::string marker = server.atomName(property);
        // The process id is in the property's name, as in "TARN-4711-monitor-3"; the monitor's own
        // name, the property's value, need not contain one.
        if (!x11::isLeftover(marker) || marker.find(x11::monitorMarkerInfix) == std::string::npos) {
            continue;
        }
        if (const auto monitor = server.rootText(property)) {
            server.deleteMonitor(server.atom(*monitor));
            removed.push_back(*monitor);
        }
        server.deleteRootProperty(property);
    }
    server.sync(); // a monitor already gone is no error of ours
    for (const x11::MonitorEntry& monitor : server.monitors()) {
        if (x11::isLeftover(monitor.nameText)) {
            // The area is noted before its monitor is deleted; it is the size restoreMainMode
            // looks for.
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
    // A CRTC restored above now shows a mode without an owner in its name, so it stays on.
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
    // Also collects errors from the requests above, so the next caller of sync does not get them
    // as its own.
    server.sync();
    return removed;
}

} // namespace

tl::expected<RandrVirtualDisplays, std::string> makeRandrVirtualDisplays(const char* displayName)
{
    auto server = RandrServer::open(displayName);
    RandrVirtualDisplays made;
    if (!server) {
        if (!server.error().displayOpened) {
            return tl::unexpected(server.error().reason);
        }
        // Copied before the next line moves the reason into the factory.
        made.unsupported = server.error().reason;
        made.factory = std::make_shared<UnsupportedFactory>(std::move(server.error().reason));
        return made;
    }
    made.removedLeftovers = removeLeftovers(**server);
    made.factory = std::make_shared<Factory>(std::move(*server));
    return made;
}

// `displayID` is the atom of the monitor's name. Atoms are server-wide, so a connection opened
// just for this lookup can resolve it.
std::optional<std::string> monitorNameOf(std::uint32_t displayID, const char* displayName)
{
    auto opened = RandrServer::open(displayName);
    if (!opened) {
        return std::nullopt;
    }
    const std::shared_ptr<RandrServer>& server = *opened;
    std::lock_guard guard(server->lock);
    std::string name = server->atomName(displayID);
    if (server->sync() != 0 || name.empty()) {
        return std::nullopt;
    }
    // As toolkits read it: atom names are Latin-1.
    return x11::utf8FromLatin1(name);
}

} // namespace tarn
