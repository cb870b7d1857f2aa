#pragma once

#include <chrono>
#include <memory>

#include "platform/focused_input.h"
#include "runtime/clock.h"

namespace tarn {

// FocusedInput on AT-SPI2: finds the focused element in the active window (and only there) and
// reports it when it takes typed text and its screen extents contain the point. A probe is
// bounded as a whole: it gives up, answering false, once it has spent `probeLimit` (by `clock`'s
// uptime) or `queryLimit` queries, and no single query may outlast what is left of the limit, so
// a frozen application or a crowded desktop cannot hold a probe or make probes queue up. A probe
// writes nothing to the log; without a session bus, or when the accessibility bus does not
// answer, it says so once and answers false, and so it does once when no application exposes its
// tree. Thread-safe: probes take turns (libatspi is not thread-safe). `clock` outlives the result.
inline constexpr std::chrono::milliseconds probeLimit{300};
inline constexpr int queryLimit = 400;
std::shared_ptr<FocusedInput> makeAtspiFocusedInput(const Clock& clock = SystemClock::shared());

} // namespace tarn
