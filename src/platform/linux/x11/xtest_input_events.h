#pragma once

#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "platform/input_events.h"
#include "runtime/clock.h"
#include "runtime/queue.h"

namespace tarn {

// InputEvents on an X display through XTest. Every event is posted from `queue` (its own,
// serial), in the order of the calls. Characters that no key of the layout produces borrow a
// spare keycode, remapped to the character's keysym and emptied again once clients have had
// time to read the mapping; when every spare keycode is held, typing waits for one on `queue`.
// `clock` must outlive it. `display` is an X display name; empty means $DISPLAY.
// Fails when the display does not open or has no XTest.
tl::expected<std::shared_ptr<InputEvents>, std::string> makeXTestInputEvents(std::string display,
                                                                             std::shared_ptr<Queue> queue,
                                                                             const Clock& clock);

} // namespace tarn
