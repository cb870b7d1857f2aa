/*
 * Prints the window's title and its visible rows, found by object name prefix, then renders the
 * window into a PNG.
 */
#include "app/shell/window_picture.h"

#include <cstdio>

#include <QLabel>
#include <QPixmap>
#include <QStringList>

namespace tarn::app {

namespace {

// The visible texts of a row, in layout order.
QString rowTexts(const QWidget& row)
{
    QStringList texts;
    for (const auto* label : row.findChildren<QLabel*>()) {
        // Judged relative to the row, so the texts count even when the window itself is not on
        // screen.
        if (label->isVisibleTo(&row) && !label->text().isEmpty()) {
            // Turns line breaks and runs of spaces into single spaces, which keeps each row on one
            // printed line.
            texts << label->text().simplified();
        }
    }
    return texts.join(" | ");
}

} // namespace

bool saveWindowPicture(QWidget& window, const std::string& path)
{
    std::printf("window: %s\n", window.windowTitle().toUtf8().constData());
    for (const auto* row : window.findChildren<QWidget*>()) {
        const QString name = row->objectName();
        if ((name.startsWith("session-row:") || name.startsWith("device-row:")) && row->isVisibleTo(&window)) {
            std::printf("%s: %s\n", name.toUtf8().constData(), rowTexts(*row).toUtf8().constData());
        }
    }
    // Flushed before the picture is saved, so the texts come out ahead of a possible error line.
    std::fflush(stdout);
    if (!window.grab().save(QString::fromStdString(path), "PNG")) {
        std::fprintf(stderr, "tarn-display: cannot save the window's picture to %s\n", path.c_str());
        return false;
    }
    std::printf("picture: %s\n", path.c_str());
    std::fflush(stdout);
    return true;
}

} // namespace tarn::app
