/*
 * Puts a PictureView on screen inside a Qt application and carries calls from other threads over
 * to it. The constructor builds the application and the view and may size the view to its monitor;
 * exec then shows it and runs the event loop. pictureReady, quit and senderSaid change no widget
 * themselves: each queues a lambda that the event loop later runs on the GUI thread.
 */
#include "tarn-receiver/receiver_window.h"

#include <cmath>
#include <cstdlib>

#include <QApplication>
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QScreen>

namespace tarn::receiver {

struct ReceiverWindow::Qt {
    Qt(int& argc, char** argv, PictureMailbox& mailbox, PictureView::Touch touch, PictureView::Scroll scroll)
        : application(argc, argv), view(mailbox, std::move(touch), std::move(scroll))
    {
    }

    // Declared before the view because members are built in order and destroyed in reverse: a
    // QWidget needs a living QApplication at both ends.
    QApplication application;
    PictureView view;
};

ReceiverWindow::ReceiverWindow(int& argc, char** argv, PictureMailbox& mailbox, PictureView::Touch touch,
                               PictureView::Scroll scroll, const std::string& title, bool fullScreen)
    : qt(std::make_unique<Qt>(argc, argv, mailbox, std::move(touch), std::move(scroll)))
{
    qt->view.setWindowTitle(QString::fromStdString(title));
    qt->view.resize(960, 600);
    if (fullScreen) {
        // Also decides how exec shows the window: an empty `filled` means an ordinary one.
        filled = fillMonitor(qt->view);
    }
}

ReceiverWindow::~ReceiverWindow() = default;

int ReceiverWindow::exec()
{
    if (filled) {
        qt->view.showFullScreen();
    } else {
        qt->view.show();
    }
    return QApplication::exec();
}

MonitorPixels fillMonitor(QWidget& view)
{
    QScreen* monitor = view.screen() != nullptr ? view.screen() : QGuiApplication::primaryScreen();
    const QRect area = monitor->geometry();
    // Without a window manager nobody else sizes a full-screen window: place it ourselves.
    view.setWindowFlag(::Qt::FramelessWindowHint);
    view.setGeometry(area);
    view.setCursor(::Qt::BlankCursor);
    const double ratio = monitor->devicePixelRatio();
    // geometry() is in device-independent pixels, so an area of 1280x720 at a ratio of 1.5 gives
    // 1920x1080.
    return {static_cast<int>(std::lround(area.width() * ratio)), static_cast<int>(std::lround(area.height() * ratio))};
}

void ReceiverWindow::pictureReady()
{
    PictureView* view = &qt->view;
    // update() only schedules a paint, so several calls before the next one merge into a single
    // repaint.
    QMetaObject::invokeMethod(view, [view] { view->update(); }, ::Qt::QueuedConnection);
}

void ReceiverWindow::quit()
{
    // Queued, so that a quit from before exec waits for the event loop; called directly then, it
    // would have no effect.
    QMetaObject::invokeMethod(&qt->application, [] { QApplication::quit(); }, ::Qt::QueuedConnection);
}

void ReceiverWindow::setKeyboard(PictureView::Keyboard keyboard)
{
    qt->view.setKeyboard(std::move(keyboard));
}

namespace {

// Draws what one control message says about the cursor or the focus; other messages are not
// the view's business.
void showControl(PictureView& view, const std::string& type, const QJsonObject& message)
{
    if (type == "cursor") {
        // Anything but the number 1, a missing "v" included, counts as hidden.
        const bool visible = message.value("v").toInt() == 1;
        view.setCursorPosition(message.value("x").toDouble(), message.value("y").toDouble(), visible);
    } else if (type == "cursorImg") {
        QImage image;
        if (image.loadFromData(QByteArray::fromBase64(message.value("png").toString().toLatin1()), "PNG")) {
            view.setCursorImage(std::move(image), message.value("nw").toDouble(), message.value("nh").toDouble(),
                                message.value("ax").toDouble(), message.value("ay").toDouble());
        }
    } else if (type == "input-focus") {
        view.showFocusHint();
    }
}

} // namespace

void ReceiverWindow::senderSaid(const std::string& type, const std::string& text)
{
    if (type != "cursor" && type != "cursorImg" && type != "input-focus") {
        return;
    }
    PictureView* view = &qt->view;
    QMetaObject::invokeMethod(
        view,
        [view, type, text] {
            // Runs after senderSaid has returned, hence the captured copies of both strings. Text
            // that is not a JSON object gives an empty one, so such a "cursor" message hides the
            // cursor.
            const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text));
            showControl(*view, type, document.object());
        },
        ::Qt::QueuedConnection);
}

bool displayAvailable()
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable set to the empty string counts as unset.
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

} // namespace tarn::receiver
