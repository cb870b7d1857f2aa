#pragma once

#include <string_view>

#include <QColor>
#include <QString>

namespace tarn::app {

// How a session's status line is shown: in the interface language, and as a coloured dot.
namespace DisplayStatus {

// The status text `status` as the window shows it in the interface language. Statuses no rule
// knows are looked up as they are, so an untranslated one shows unchanged.
QString text(std::string_view status);

enum class Dot { green, red, orange };
// Green while streaming or connected, red once failed or stopped, orange in between.
Dot dot(std::string_view status);

} // namespace DisplayStatus

// The colour of a status dot.
QColor dotColor(DisplayStatus::Dot dot);

} // namespace tarn::app
