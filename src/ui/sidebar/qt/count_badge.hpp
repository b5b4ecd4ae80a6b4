#pragma once
// The count beside a sidebar entry: its number on a rounded, faintly grey capsule, painted by the
// list's delegate into the entry's row, so that a sidebar of hundreds of groups holds no widget
// per count.

#include <QColor>
#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

class QPainter;

namespace drivlet::ui {

class CountBadge {
  public:
    // The caption font of a badge drawn beside text in `base`: smaller, with monospaced digits.
    static QFont font(const QFont& base);
    // The capsule's size around `count` in the badge font.
    static QSize size(const QFont& font, const QString& count);
    // Paints the capsule filling `rect` and `count` centred on it in `textColour`.
    static void paint(QPainter& painter, const QRect& rect, const QFont& font, const QString& count,
                      const QColor& textColour);

    // The padding around the number: 7 points left and right, 2 above and below.
    static constexpr int horizontalPadding = 7;
    static constexpr int verticalPadding = 2;
};

}  // namespace drivlet::ui
