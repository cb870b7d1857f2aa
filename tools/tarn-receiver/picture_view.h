#pragma once

#include <functional>
#include <string_view>

#include <QWidget>

#include "tarn-receiver/picture_mailbox.h"
#include "tarn-receiver/view_geometry.h"

namespace tarn::receiver {

// Shows the newest picture of a mailbox scaled to fit, its shape kept, black around it, and
// turns the mouse into the receiver's gestures: a left press, drag and release become touches
// "began", "moved" and "ended" at the point normalised to the picture (clamped to its edges),
// the wheel a scroll in the picture's pixels. Nothing is reported before the first picture.
//
// Lives on the GUI thread; `touch` and `scroll` are called there.
class PictureView final : public QWidget {
public:
    using Touch = std::function<void(std::string_view phase, double x, double y)>;
    using Scroll = std::function<void(double dx, double dy)>;

    // `mailbox` must outlive the view.
    PictureView(PictureMailbox& mailbox, Touch touch, Scroll scroll);

    // The picture's place in the view, as last painted.
    PictureRect pictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void report(std::string_view phase, QPointF at);

    PictureMailbox& mailbox;
    Touch touch;
    Scroll scroll;
    int pictureWidth = 0;
    int pictureHeight = 0;
    bool touching = false;
};

} // namespace tarn::receiver
