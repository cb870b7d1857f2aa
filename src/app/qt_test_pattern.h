#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/test_pattern_windows.h"
#include "runtime/clock.h"

namespace tarn {

// The test pattern in Qt windows: a display's screen is the Qt screen named like the display's
// monitor (`monitorName` says what that is for an identifier). When the process runs no Qt
// application of its own (a command-line tool), one is started on a thread of its own and ends
// with the last reference to what this returns. Nothing when Qt cannot open the display.
// `clock` gives the picture its time and must outlive the result.
std::shared_ptr<TestPatternWindows>
makeQtTestPattern(std::function<std::optional<std::string>(std::uint32_t displayID)> monitorName, const Clock& clock);

} // namespace tarn
