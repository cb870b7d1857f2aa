#pragma once

#include <string_view>

namespace tarn::Brand {

// The link a receiver that is too old is sent to. The application registers no handler for it.
inline constexpr std::string_view helpURL = "tarndisplay://help";

} // namespace tarn::Brand
