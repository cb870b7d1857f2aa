#pragma once

#include <memory>

#include "platform/focused_input.h"

namespace tarn {

// FocusedInput on AT-SPI2: finds the element with the keyboard focus in the accessibility tree
// (in the active window first) and reports it when it is an enabled, editable text entry, text
// area, password field or combo box whose screen extents contain the point. Every query to an
// application gives up after the messaging time-out, so a frozen application cannot hold a
// probe. Without a session bus, or when the accessibility bus does not answer, it says so once in
// the log and answers false; so it does when no application exposes its tree.
// Thread-safe: probes take turns (libatspi is not thread-safe).
std::shared_ptr<FocusedInput> makeAtspiFocusedInput();

} // namespace tarn
