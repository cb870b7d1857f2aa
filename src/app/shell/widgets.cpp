/*
 * Small helpers for drawing the status dot and styling secondary text from the widget's own font
 * and palette.
 */
#include "app/shell/widgets.h"

#include <QPainter>
#include <QPalette>

namespace tarn::app {

StatusDot::StatusDot(QWidget* parent) : QWidget(parent)
{
    setFixedSize(9, 9);
}

void StatusDot::setColor(QColor color)
{
    // Repaints only on a real change, so frequent renders with the same colour cost nothing.
    if (color != fill) {
        fill = color;
        update();
    }
}

void StatusDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(rect());
}

QColor secondaryColor(const QWidget& widget, double opacity)
{
    QColor color = widget.palette().color(QPalette::PlaceholderText);
    // Scales the alpha the palette colour already has: 0.5 at opacity 0.5 gives 0.25.
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

QLabel* makeCaption(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    setFontScale(*label, 0.85);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondaryColor(*label));
    label->setPalette(palette);
    return label;
}

// Scales the widget's current font, so repeated calls compound: 0.85 twice gives 0.7225. Leaving
// out `bold` also clears an earlier bold setting.
void setFontScale(QWidget& widget, double scale, bool bold)
{
    QFont font = widget.font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(bold);
    widget.setFont(font);
}

} // namespace tarn::app
