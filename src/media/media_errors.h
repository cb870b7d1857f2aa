#pragma once

#include <system_error>

namespace tarn {

// The name of the category below. Fixed text: the controller and the log have always shown
// these errors under it, and what reads the log looks for it.
inline constexpr const char* senderErrorDomain = "MacSender";

// Why a session's capture could not start.
enum class SenderError {
    noDisplays = 1,                  // "no displays found"
    virtualDisplayCreationFailed = 2,
    virtualDisplayNeverAppeared = 3,
    virtualDisplaysUnavailable = 4,  // this desktop offers no virtual displays
};

const std::error_category& senderErrorCategory();
std::error_code make_error_code(SenderError error);

} // namespace tarn

template <>
struct std::is_error_code_enum<tarn::SenderError> : std::true_type {};
