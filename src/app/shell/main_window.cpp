#include "app/shell/main_window.h"

#include <QCloseEvent>
#include <QScreen>
#include <QVBoxLayout>

#include "app/l10n/brand.h"

namespace tarn::app {

MainWindow::MainWindow(ShellModel& model, bool trayAvailable)
    : view(new ContentView(model, {.presentsPairing = true}, this)), trayAvailable(trayAvailable)
{
    setObjectName("main-window");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    setMinimumSize(480, 580);
    resize(500, 650);
    updateTitle();
}

void MainWindow::showWindow()
{
    if (!std::exchange(placed, true)) {
        // Centred on the screen the first time; afterwards where the user left it.
        if (auto* screen = this->screen()) {
            move(screen->availableGeometry().center() - rect().center());
        }
    }
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
}

void MainWindow::updateTitle()
{
    setWindowTitle(Brand::windowTitle());
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    event->ignore();
    if (trayAvailable) {
        hide();
    } else {
        // Nothing else would bring it back: the taskbar entry stays.
        showMinimized();
    }
}

} // namespace tarn::app
