#pragma once

#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "platform/linux/x11/randr_server.h"
#include "platform/virtual_display.h"

namespace tarn::x11 {

// Adds a mode of these timings named `name` to the server; 0 when the server refused it.
// Call with the server's lock held.
RRMode createMode(RandrServer& server, const std::string& name, int width, int height, double refreshRate);

// A virtual display on an output that shows nothing and has a CRTC of its own to spare (a
// graphics card's unused connector, each of the X.org dummy driver's outputs but the first): it
// gets a mode of the receiver's size and is switched on beside the others, and the root window
// grows to hold it. The server lists it as the output's own monitor, which follows the output
// wherever the user moves it, and the pointer and windows reach it as on a plugged-in monitor.
//
// None when the server has no such output (the caller tries another way); otherwise the display
// or the server's error code.
std::optional<tl::expected<std::shared_ptr<VirtualDisplay>, int>>
makeOutputDisplay(std::shared_ptr<RandrServer> server, const VirtualDisplayDescriptor& descriptor);

// Moves every CRTC that shows something by the same amount so that the leftmost and topmost
// touch the root window's edges, then fits the root window to them. Call with the lock held.
void compactScreen(RandrServer& server);

} // namespace tarn::x11
