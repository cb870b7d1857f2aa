#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "platform/virtual_display.h"

namespace tarn {

// Virtual displays on an X server through RandR, made the first of these ways the server allows:
// an output with a CRTC of its own to spare (graphics cards with an unused connector, the X.org
// dummy driver), else a combined mode on a server with a single CRTC (Xvfb). Otherwise create()
// fails with std::errc::not_supported. Each failure says why in the server's terms.
struct RandrVirtualDisplays {
    std::shared_ptr<VirtualDisplayFactory> factory;
    // Why this server can have no virtual displays (it has no RandR 1.5); empty when it can. The
    // factory then fails every request with this reason.
    std::string unsupported;
    // The names of what senders that died had left on the server, removed while making it.
    std::vector<std::string> removedLeftovers;
};

// For the X display `displayName` (nullptr: $DISPLAY). Fails, saying why, only when it cannot be
// opened.
tl::expected<RandrVirtualDisplays, std::string> makeRandrVirtualDisplays(const char* displayName = nullptr);

// The name of the RandR monitor that a display identifier stands for (what window systems call
// the screen), in UTF-8; none when the display cannot be opened or the identifier names nothing.
std::optional<std::string> monitorNameOf(std::uint32_t displayID, const char* displayName = nullptr);

} // namespace tarn
