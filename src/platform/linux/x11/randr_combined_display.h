#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/linux/x11/randr_output_display.h"
#include "platform/linux/x11/randr_server.h"
#include "platform/virtual_display.h"

namespace tarn::x11 {

// The root window property "TARN-<pid>-monitor-<serial>" holds the name of the monitor that
// process made on a single-CRTC server.
inline constexpr std::string_view monitorMarkerInfix = "monitor-";

// A virtual display on a server with a single CRTC that takes any mode (Xvfb): the CRTC gets one
// mode covering the main area and the new one, and two RandR monitors split it, the main one
// (primary) and the receiver's. The pointer is not confined to the monitors here: it also
// reaches the empty corner beside the smaller one. The server's largest root window bounds the
// combined size. The receiver's monitor carries the display's name; a root window property named
// like the program's modes (see monitorMarkerInfix) says which process made it.
//
// None when the server is not of this kind.
MadeDisplay makeCombinedDisplay(std::shared_ptr<RandrServer> server, const VirtualDisplayDescriptor& descriptor);

} // namespace tarn::x11
