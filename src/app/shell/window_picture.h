#pragma once

#include <string>

#include <QWidget>

namespace tarn::app {

// Saves a picture of `window` as a PNG at `path` and prints, one line each, its title and what
// its device and session rows show (for demos, screenshots and tests that read the window).
// False, with a line on standard error, when the picture cannot be saved.
bool saveWindowPicture(QWidget& window, const std::string& path);

} // namespace tarn::app
