#include "ui/sidebar/qt/count_badge.hpp"

#include <algorithm>

#include <QPainter>
#include <QPalette>

namespace drivlet::ui {

CountBadge::CountBadge(const QString& count, const QColor& textColour, QWidget* parent)
    : QLabel(count, parent) {
    setObjectName(QStringLiteral("countBadge"));
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setContentsMargins(7, 2, 7, 2);
    QFont caption = font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    caption.setStyleHint(QFont::Monospace);
    setFont(caption);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, textColour);
    colours.setColor(QPalette::Text, textColour);
    setPalette(colours);
}

void CountBadge::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(128, 128, 128, 46));  // grey at 18 %
        const qreal radius = std::min(8.0, height() / 2.0);
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
    }
    QLabel::paintEvent(event);
}

}  // namespace drivlet::ui
