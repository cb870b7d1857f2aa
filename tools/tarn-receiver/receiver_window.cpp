#include "tarn-receiver/receiver_window.h"

#include <cstdlib>

#include <QApplication>
#include <QMetaObject>

namespace tarn::receiver {

struct ReceiverWindow::Qt {
    Qt(int& argc, char** argv, PictureMailbox& mailbox, PictureView::Touch touch, PictureView::Scroll scroll)
        : application(argc, argv), view(mailbox, std::move(touch), std::move(scroll))
    {
    }

    QApplication application;
    PictureView view;
};

ReceiverWindow::ReceiverWindow(int& argc, char** argv, PictureMailbox& mailbox, PictureView::Touch touch,
                               PictureView::Scroll scroll, const std::string& title)
    : qt(std::make_unique<Qt>(argc, argv, mailbox, std::move(touch), std::move(scroll)))
{
    qt->view.setWindowTitle(QString::fromStdString(title));
    qt->view.resize(960, 600);
}

ReceiverWindow::~ReceiverWindow() = default;

int ReceiverWindow::exec()
{
    qt->view.show();
    return QApplication::exec();
}

void ReceiverWindow::pictureReady()
{
    PictureView* view = &qt->view;
    QMetaObject::invokeMethod(view, [view] { view->update(); }, ::Qt::QueuedConnection);
}

void ReceiverWindow::quit()
{
    QMetaObject::invokeMethod(&qt->application, [] { QApplication::quit(); }, ::Qt::QueuedConnection);
}

bool displayAvailable()
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

} // namespace tarn::receiver
