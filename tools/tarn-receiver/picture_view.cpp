#include "tarn-receiver/picture_view.h"

#include <algorithm>

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace tarn::receiver {

namespace {

// The largest step a sender takes; a bigger one would be dropped whole.
constexpr double maxScrollStep = 100'000;

// Qt's wheel angle is in eighths of a degree: 15 per notch of a common wheel.
constexpr double eighthsPerDegree = 8;

} // namespace

PictureView::PictureView(PictureMailbox& mailbox, Touch touch, Scroll scroll)
    : mailbox(mailbox), touch(std::move(touch)), scroll(std::move(scroll))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(160, 120);
}

PictureRect PictureView::pictureRect() const { return fitPicture(pictureWidth, pictureHeight, width(), height()); }

void PictureView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    mailbox.take([&](const RgbImage& newest) {
        if (newest.width <= 0 || newest.height <= 0) {
            return;
        }
        pictureWidth = newest.width;
        pictureHeight = newest.height;
        // A view of the mailbox's memory, drawn before the lock is let go: no copy.
        const QImage image(newest.pixels.data(), newest.width, newest.height, static_cast<qsizetype>(newest.stride),
                           QImage::Format_RGB32);
        const PictureRect target = pictureRect();
        painter.drawImage(QRectF(target.x, target.y, target.width, target.height), image);
    });
}

void PictureView::report(std::string_view phase, QPointF at)
{
    const NormalisedPoint point = normalisedPoint(at.x(), at.y(), pictureRect());
    if (touch) {
        touch(phase, point.x, point.y);
    }
}

void PictureView::mousePressEvent(QMouseEvent* event)
{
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
    if (pictureWidth == 0 || shown.width <= 0) {
        return;
    }
    double dx = 0;
    double dy = 0;
    if (!event->pixelDelta().isNull()) {
        // View pixels to the picture's own pixels.
        const double perViewPixel = pictureWidth / shown.width;
        dx = event->pixelDelta().x() * perViewPixel;
        dy = event->pixelDelta().y() * perViewPixel;
    } else {
        dx = event->angleDelta().x() / eighthsPerDegree;
        dy = event->angleDelta().y() / eighthsPerDegree;
    }
    if ((dx != 0 || dy != 0) && scroll) {
        scroll(std::clamp(dx, -maxScrollStep, maxScrollStep), std::clamp(dy, -maxScrollStep, maxScrollStep));
    }
    event->accept();
}

} // namespace tarn::receiver
