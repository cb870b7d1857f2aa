#pragma once

#include <memory>
#include <optional>

#include <tl/expected.hpp>

#include "platform/linux/x11/randr_server.h"
#include "platform/virtual_display.h"

namespace tarn::x11 {

// A virtual display on a server with a single CRTC that takes any mode (Xvfb): the CRTC gets one
// mode covering the main area and the new one, and two RandR monitors split it, the main one
// (primary) and the receiver's. The pointer is not confined to the monitors here: it also
// reaches the empty corner beside the smaller one. The server's largest root window bounds the
// combined size.
//
// None when the server is not of this kind; otherwise the display or the server's error code.
std::optional<tl::expected<std::shared_ptr<VirtualDisplay>, int>>
makeCombinedDisplay(std::shared_ptr<RandrServer> server, const VirtualDisplayDescriptor& descriptor);

} // namespace tarn::x11
