#pragma once

#include <chrono>
#include <memory>

#include "platform/focused_input.h"
#include "runtime/clock.h"

namespace tarn {

// Where the toolkits of the desktop place their elements' screen extents.
enum class ExtentsPlace {
    // On the desktop, in global coordinates (X11: every client knows where its windows are).
    desktop,
    // On the desktop only where the toolkit knows where its window is. A native Wayland client
    // does not: GTK 3, GTK 4 and Qt 6 give its window extents as its screen extents there, while
    // an X11 client under XWayland gives real ones.
    desktopWhereKnown,
};

// FocusedInput on AT-SPI2: finds the focused element in the active window (and only there) and
// reports it when it takes typed text and the tap landed on it (`tapLandsOn`: its screen extents
// contain the point, or, by `place`, they are only its extents in its window). A probe is
// bounded as a whole: it gives up, answering false, once it has spent `probeLimit` (by `clock`'s
// uptime) or `queryLimit` queries, and no single query may outlast what is left of the limit, so
// a frozen application or a crowded desktop cannot hold a probe or make probes queue up. A probe
// writes nothing to the log; without a session bus, or when the accessibility bus does not
// answer, it says so once and answers false, and so it does once when no application exposes its
// tree. Thread-safe: probes take turns (libatspi is not thread-safe). `clock` outlives the result.
inline constexpr std::chrono::milliseconds probeLimit{300};
inline constexpr int queryLimit = 400;
std::shared_ptr<FocusedInput> makeAtspiFocusedInput(const Clock& clock = SystemClock::shared(),
                                                   ExtentsPlace place = ExtentsPlace::desktop);

} // namespace tarn
