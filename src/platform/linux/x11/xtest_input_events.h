#pragma once

#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "platform/input_events.h"
#include "runtime/clock.h"
#include "runtime/queue.h"

namespace tarn {

// InputEvents on an X display through XTest. Every event is posted from `queue` (its own,
// serial), in the order of the calls. Keys are those of the active keyboard group, pressed with
// or without Shift as the current locks (Caps, Shift, Num Lock) require, so the focused client
// reads exactly the text sent. A character no key types borrows a spare keycode, remapped to its
// keysym; the keycode keeps it until the focused client has answered a ping sent after the keys
// typed with it (a client that never answers gets a while), then it is emptied or lent again.
// When every spare keycode is held, typing waits for one on `queue`. Spare keycodes are found
// again whenever another client changes the keyboard mapping or loads a layout.
// Display rectangles are cached until the server announces a change of layout.
// `clock` must outlive it. `display` is an X display name; empty means $DISPLAY.
// Fails when the display does not open or has no XTest or XKB.
tl::expected<std::shared_ptr<InputEvents>, std::string> makeXTestInputEvents(std::string display,
                                                                             std::shared_ptr<Queue> queue,
                                                                             const Clock& clock);

} // namespace tarn
