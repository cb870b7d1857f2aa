#pragma once

#include <string_view>

#include <QString>

namespace tarn::app::Brand {

// The product name in the current language ("brand.name").
QString name();
// The main window's title in the current language ("brand.windowTitle"); it holds the name.
QString windowTitle();
// The link the receiver's update message carries.
inline constexpr std::string_view helpURL = "tarndisplay://help";

} // namespace tarn::app::Brand
