#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <tl/expected.hpp>

#include "platform/linux/x11/randr_server.h"
#include "platform/virtual_display.h"

namespace tarn::x11 {

// What makeOutputDisplay and makeCombinedDisplay give: none when the server is not of their kind
// (the caller tries another way); otherwise the display or why the server refused it.
using MadeDisplay = std::optional<tl::expected<std::shared_ptr<VirtualDisplay>, VirtualDisplayFailure>>;

// Adds a mode of these timings named `name` to the server; 0 when the server refused it.
// Call with the server's lock held.
RRMode createMode(RandrServer& server, const std::string& name, int width, int height, double refreshRate);

// The server no longer knows `mode` (another client destroyed it).
bool modeGone(XRRScreenResources& resources, RRMode mode);
// `output` lists `mode` among the modes it can show.
bool outputOffers(RandrServer& server, XRRScreenResources& resources, RROutput output, RRMode mode);
// Makes sure `output` can show `mode` again after another client took it away: adds it back to
// the output, or, when the server no longer knows it, creates it again under `name`. The mode to
// use (`mode` or the new one); 0 when the server refused. Call with the lock held.
RRMode keepMode(RandrServer& server, RROutput output, RRMode mode, const std::string& name, int width, int height,
                double refreshRate);

// Where the descriptor asks for the display (truncated to integers); none for a place it does not give.
std::optional<std::pair<int, int>> requestedOrigin(const VirtualDisplayDescriptor& descriptor);

// The sentence for the log when the root window cannot grow to width × height.
std::string screenCannotGrow(RandrServer::ScreenSize largest, int width, int height);
// The failure for a server error, with `reason` for the log (empty: the error's number).
VirtualDisplayFailure refusal(int error, std::string reason = {});

// A virtual display on an output that shows nothing and has a CRTC of its own to spare (a
// graphics card's unused connector, each of the X.org dummy driver's outputs but the first): it
// gets a mode of the receiver's size and is switched on beside the others, and the root window
// grows to hold it. The server lists it as the output's own monitor, which follows the output
// wherever the user moves it, and the pointer and windows reach it as on a plugged-in monitor.
//
// None when the server has no such output.
MadeDisplay makeOutputDisplay(std::shared_ptr<RandrServer> server, const VirtualDisplayDescriptor& descriptor);

// Moves every CRTC that shows something by the same amount so that the leftmost and topmost
// touch the root window's edges, then fits the root window to them. Call with the lock held.
void compactScreen(RandrServer& server);

} // namespace tarn::x11
