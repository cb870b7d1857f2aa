#pragma once

#include <QWidget>

#include "app/shell/content_view.h"

namespace tarn::app {

// The program's window: 500 × 650 at first, never smaller than 480 × 580, titled in the
// interface language. Closing it only hides it (or, on a desktop without a tray to bring it back
// from, minimises it), so the next show brings back the same window where it was left.
class MainWindow : public QWidget {
public:
    MainWindow(ShellModel& model, bool trayAvailable);

    // Creates nothing: shows the window, raises it and asks for the focus.
    void showWindow();
    // The title in the current interface language.
    void updateTitle();
    ContentView& content() const { return *view; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    ContentView* view;
    bool trayAvailable;
    bool placed = false;
};

} // namespace tarn::app
