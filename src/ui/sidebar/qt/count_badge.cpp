/*
 * Measures and paints a count capsule without keeping state; size() and paint() must be given the
 * same font, the one from font(), for the number to fit.
 */
#include "ui/sidebar/qt/count_badge.hpp"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

namespace drivlet::ui {

QFont CountBadge::font(const QFont& base) {
    QFont caption = base;
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    caption.setStyleHint(QFont::Monospace);
    return caption;
}

QSize CountBadge::size(const QFont& font, const QString& count) {
    const QFontMetrics metrics(font);
    // A number 20 wide and 14 high gives a capsule of 34 by 18.
    return {metrics.horizontalAdvance(count) + 2 * horizontalPadding,
            metrics.height() + 2 * verticalPadding};
}

void CountBadge::paint(QPainter& painter, const QRect& rect, const QFont& font,
                       const QString& count, const QColor& textColour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(128, 128, 128, 46));  // grey at 18 %
    // Half the height is the limit: 18 high gives 8, 12 high gives 6.
    const qreal radius = std::min(8.0, rect.height() / 2.0);
    painter.drawRoundedRect(QRectF(rect), radius, radius);
    painter.setFont(font);
    painter.setPen(textColour);
    painter.drawText(rect, Qt::AlignCenter, count);
    painter.restore();
}

}  // namespace drivlet::ui
