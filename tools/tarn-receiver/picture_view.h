#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QImage>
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

    // Where the window's keyboard goes: a named key of the receiver's ("enter", "copy"…) or text
    // (typed characters and what input methods commit).
    using Keyboard = std::function<void(bool named, std::string value)>;
    void setKeyboard(Keyboard keyboard);

    // The sender's cursor, drawn over the picture: its picture (sized as fractions of the
    // picture, hot spot as fractions of itself) and its place (normalised; hidden when not
    // visible).
    void setCursorImage(QImage image, double nw, double nh, double ax, double ay);
    void setCursorPosition(double x, double y, bool visible);
    // The sender says a text field has the focus: a short hint over the picture.
    void showFocusHint();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

private:
    void report(std::string_view phase, QPointF at);
    void paintOverlay(QPainter& painter);

    PictureMailbox& mailbox;
    Touch touch;
    Scroll scroll;
    int pictureWidth = 0;
    int pictureHeight = 0;
    bool touching = false;

    Keyboard keyboard;
    QImage cursorImage;
    double cursorWidth = 0; // fractions of the picture
    double cursorHeight = 0;
    double hotX = 0; // fractions of the cursor picture
    double hotY = 0;
    double cursorX = 0;
    double cursorY = 0;
    bool cursorVisible = false;
    bool focusHint = false;
};

// The receiver's name for a key the window got, or nothing when it is not one of its named
// keys (then its text, if any, is sent as text). The shortcuts take Control (Command on a Mac).
std::optional<std::string_view> remoteKeyName(int key, Qt::KeyboardModifiers modifiers);

} // namespace tarn::receiver
