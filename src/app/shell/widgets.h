#pragma once

#include <QColor>
#include <QLabel>
#include <QWidget>

namespace tarn::app {

// The small round status dot of rows and the footer.
class StatusDot : public QWidget {
public:
    explicit StatusDot(QWidget* parent = nullptr);
    void setColor(QColor color);
    QColor color() const { return fill; }
    QSize sizeHint() const override { return {9, 9}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill;
};

// Secondary text: a smaller font in the palette's dimmed colour, wrapped.
QLabel* makeCaption(QWidget* parent = nullptr);
// The dimmed colour of secondary text, at `opacity`.
QColor secondaryColor(const QWidget& widget, double opacity = 1.0);
// `label` in a font `scale` times the default size, bold when asked.
void setFontScale(QWidget& widget, double scale, bool bold = false);

} // namespace tarn::app
