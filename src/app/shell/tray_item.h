#pragma once

#include <functional>

#include <QSystemTrayIcon>

#include "app/shell/content_view.h"

namespace tarn::app {

// The tray item, where the desktop has a tray: clicking it opens a small window with the same
// content as the main window; its menu opens the main window or quits.
class TrayItem : public QObject {
public:
    TrayItem(ShellModel& model, std::function<void()> showMainWindow);
    ~TrayItem() override;

    // The title and menu in the current interface language.
    void updateTexts();
    QMenu* menu() const { return icon.contextMenu(); }

private:
    void togglePopup();

    ShellModel& model;
    std::function<void()> showMainWindow;
    QSystemTrayIcon icon;
    QWidget* popup = nullptr;
};

} // namespace tarn::app
