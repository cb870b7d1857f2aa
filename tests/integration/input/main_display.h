#pragma once

#include <cstdint>

#include "platform/linux/x11/x11_monitors.h"
#include "platform/linux/x11/xcb_handles.h"

namespace tarn::test {

// The main monitor of $DISPLAY as the capture service names it (0 when the display does not
// open).
inline std::uint32_t mainDisplayID()
{
    xcb_screen_t* screen = nullptr;
    auto connection = x11::connectTo(nullptr, &screen);
    const auto monitors = connection ? x11::listMonitors(connection.get(), *screen) : std::nullopt;
    const x11::Monitor* main = monitors ? x11::mainMonitor(*monitors) : nullptr;
    return main != nullptr ? main->id : 0;
}

} // namespace tarn::test
