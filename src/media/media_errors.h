#pragma once

#include <system_error>

namespace tarn {

// Why a session's capture could not start. The category is named "MacSender", as the controller
// and the log have always shown these errors.
enum class MacSenderError {
    noDisplays = 1,                  // "no displays found"
    virtualDisplayCreationFailed = 2,
    virtualDisplayNeverAppeared = 3,
    virtualDisplaysUnavailable = 4,  // this desktop offers no virtual displays
};

const std::error_category& macSenderCategory();
std::error_code make_error_code(MacSenderError error);

} // namespace tarn

template <>
struct std::is_error_code_enum<tarn::MacSenderError> : std::true_type {};
