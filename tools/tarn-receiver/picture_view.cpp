/*
 * Paints the mailbox's newest picture with the sender's cursor and focus hint on top, and turns
 * mouse, wheel and keyboard input into calls to the handlers. Painting records the picture's size,
 * from which pictureRect derives the area that the overlay, touches and scrolling all use, so
 * input maps to what was last painted. The cursor and hint setters only store state and request a
 * repaint. Keys are tried as named keys first and as text second.
 */
#include "tarn-receiver/picture_view.h"

#include <algorithm>
#include <chrono>

#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

namespace tarn::receiver {

namespace {

// The largest step a sender takes; a bigger one would be dropped whole.
constexpr double maxScrollStep = 100'000;

// Qt's wheel angle is in eighths of a degree: 15 per notch of a common wheel.
constexpr double eighthsPerDegree = 8;

// How long the hint that a text field has the focus stays up.
constexpr std::chrono::milliseconds focusHintTime{2000};

} // namespace

PictureView::PictureView(PictureMailbox& mailbox, Touch touch, Scroll scroll)
    : mailbox(mailbox), touch(std::move(touch)), scroll(std::move(scroll))
{
    // Qt then skips erasing the background, so paintEvent has to cover the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(160, 120);
}

std::optional<std::string_view> remoteKeyName(int key, Qt::KeyboardModifiers modifiers)
{
    // On a Mac, Qt reports Command as ControlModifier and the Control key as MetaModifier; both
    // count here.
    const bool control = (modifiers & (Qt::ControlModifier | Qt::MetaModifier)) != 0;
    if (control) {
        switch (key) {
        case Qt::Key_A:
            return "selectAll";
        case Qt::Key_C:
            return "copy";
        case Qt::Key_V:
            return "paste";
        case Qt::Key_Z:
            return "undo";
        default:
            // Returning here keeps other combinations from falling through to the plain keys:
            // Control+Left yields nothing, not "left".
            return std::nullopt;
        }
    }
    switch (key) {
    case Qt::Key_Backspace:
        return "backspace";
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return "enter";
    case Qt::Key_Tab:
        return "tab";
    case Qt::Key_Escape:
        return "escape";
    case Qt::Key_Left:
        return "left";
    case Qt::Key_Right:
        return "right";
    case Qt::Key_Up:
        return "up";
    case Qt::Key_Down:
        return "down";
    default:
        return std::nullopt;
    }
}

void PictureView::setKeyboard(Keyboard handler)
{
    keyboard = std::move(handler);
}

void PictureView::keyPressEvent(QKeyEvent* event)
{
    if (!keyboard) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Named keys come first because Enter, Tab and the like also carry text, which is not
    // printable and would be refused below.
    if (const auto name = remoteKeyName(event->key(), event->modifiers())) {
        keyboard(true, std::string(*name));
        return;
    }
    const QString text = event->text();
    const bool printable = !text.isEmpty() && text.at(0).isPrint() &&
                           (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) == 0;
    if (printable) {
        keyboard(false, text.toStdString());
        return;
    }
    QWidget::keyPressEvent(event);
}

void PictureView::inputMethodEvent(QInputMethodEvent* event)
{
    // What an input method composes is the sender's to show once committed.
    if (keyboard && !event->commitString().isEmpty()) {
        keyboard(false, event->commitString().toStdString());
    }
    event->accept();
}

QVariant PictureView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    if (query == Qt::ImEnabled) {
        // Input methods are offered only while a keyboard handler is set, matching the check in
        // inputMethodEvent.
        return keyboard != nullptr;
    }
    if (query == Qt::ImCursorRectangle) {
        // The view has no text caret, so input methods get a one-pixel place at the lower left to
        // position their windows by.
        return QRect(0, height() - 1, 1, 1);
    }
    return QWidget::inputMethodQuery(query);
}

void PictureView::setCursorImage(QImage image, double nw, double nh, double ax, double ay)
{
    cursorImage = std::move(image);
    cursorWidth = nw;
    cursorHeight = nh;
    hotX = ax;
    hotY = ay;
    update();
}

void PictureView::setCursorPosition(double x, double y, bool visible)
{
    cursorX = x;
    cursorY = y;
    cursorVisible = visible;
    update();
}

void PictureView::showFocusHint()
{
    focusHint = true;
    update();
    // Passing this as the context drops the callback if the view is destroyed before the time is
    // up.
    QTimer::singleShot(focusHintTime, this, [this] {
        focusHint = false;
        update();
    });
}

void PictureView::paintOverlay(QPainter& painter)
{
    const PictureRect shown = pictureRect();
    if (cursorVisible && !cursorImage.isNull() && shown.width > 0) {
        const double width = cursorWidth * shown.width;
        const double height = cursorHeight * shown.height;
        // The hot spot, not the image's corner, lands on the cursor's position. With the picture
        // at x 100 and 400 wide, cursorX 0.5, cursorWidth 0.1 and hotX 0.25, the image is 40 wide
        // and starts at 100 + 200 - 10 = 290.
        const double x = shown.x + cursorX * shown.width - hotX * width;
        const double y = shown.y + cursorY * shown.height - hotY * height;
        painter.drawImage(QRectF(x, y, width, height), cursorImage);
    }
    if (focusHint) {
        const QRect band(0, height() - 32, width(), 32);
        painter.fillRect(band, QColor(0, 0, 0, 160));
        painter.setPen(Qt::white);
        painter.drawText(band, Qt::AlignCenter, QStringLiteral("A text field has the focus: type here"));
    }
}

PictureRect PictureView::pictureRect() const { return fitPicture(pictureWidth, pictureHeight, width(), height()); }

void PictureView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Fills the bars beside the picture, and the whole view while there is no picture yet.
    painter.fillRect(rect(), Qt::black);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The callback holds the mailbox's lock while it draws, so a publish at that moment waits for
    // it to finish.
    mailbox.take([&](const RgbImage& newest) {
        if (newest.width <= 0 || newest.height <= 0) {
            return;
        }
        // Stored before pictureRect is called, which reads these members. The mouse and wheel
        // handlers can then use the size without taking the lock.
        pictureWidth = newest.width;
        pictureHeight = newest.height;
        // A view of the mailbox's memory, drawn before the lock is let go: no copy.
        const QImage image(newest.pixels.data(), newest.width, newest.height, static_cast<qsizetype>(newest.stride),
                           QImage::Format_RGB32);
        const PictureRect target = pictureRect();
        painter.drawImage(QRectF(target.x, target.y, target.width, target.height), image);
    });
    // Drawn after the picture so that it lies on top, and outside the lock because it needs
    // nothing from the mailbox.
    paintOverlay(painter);
}

void PictureView::report(std::string_view phase, QPointF at)
{
    // Positions are normalised against the picture's area, not the widget's, so the black bars do
    // not shift them.
    const NormalisedPoint point = normalisedPoint(at.x(), at.y(), pictureRect());
    if (touch) {
        touch(phase, point.x, point.y);
    }
}

void PictureView::mousePressEvent(QMouseEvent* event)
{
    // A second press during a touch is ignored, and without a picture no touch begins. The move
    // and release handlers check touching, so "moved" and "ended" follow a "began".
    if (event->button() != Qt::LeftButton || touching || pictureWidth == 0) {
        return;
    }
    touching = true;
    report("began", event->position());
}

void PictureView::mouseMoveEvent(QMouseEvent* event)
{
    if (touching) {
        report("moved", event->position());
    }
}

void PictureView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !touching) {
        return;
    }
    touching = false;
    report("ended", event->position());
}

void PictureView::wheelEvent(QWheelEvent* event)
{
    const PictureRect shown = pictureRect();
    // Also keeps the division by shown.width below from dividing by zero.
    if (pictureWidth == 0 || shown.width <= 0) {
        return;
    }
    double dx = 0;
    double dy = 0;
    // Touchpads and similar devices may give pixel deltas; otherwise the angle is used. A picture
    // 1170 wide shown at 390 has 3 picture pixels per view pixel, so a delta of 10 scrolls by 30.
    if (!event->pixelDelta().isNull()) {
        // View pixels to the picture's own pixels.
        const double perViewPixel = pictureWidth / shown.width;
        dx = event->pixelDelta().x() * perViewPixel;
        dy = event->pixelDelta().y() * perViewPixel;
    } else {
        // A notch of 120 becomes 15, whatever the picture's scale in the view.
        dx = event->angleDelta().x() / eighthsPerDegree;
        dy = event->angleDelta().y() / eighthsPerDegree;
    }
    // Events without movement send nothing. Clamping turns a step of 250,000 into 100,000, with
    // its sign kept.
    if ((dx != 0 || dy != 0) && scroll) {
        scroll(std::clamp(dx, -maxScrollStep, maxScrollStep), std::clamp(dy, -maxScrollStep, maxScrollStep));
    }
    event->accept();
}

} // namespace tarn::receiver
