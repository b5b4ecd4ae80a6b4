/*
 * Measures the badge, paints it off screen into an image and reads single pixels back to check its
 * shape, tint and text colour.
 */
#include "ui/sidebar/qt/count_badge.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

namespace drivlet::ui {
namespace {

TEST(CountBadgeTest, DrawsItsNumberOnARoundedGreyCapsuleInItsTextColour) {
    const QString count = QStringLiteral("5,000");
    const QFont font = CountBadge::font(QApplication::font());
    const QSize size = CountBadge::size(font, count);
    EXPECT_GT(size.width(), QFontMetrics(font).horizontalAdvance(count) + 12);
    EXPECT_LT(font.pointSizeF(), QApplication::font().pointSizeF());

    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // White shows through outside the capsule and under its translucent tint, which the checks
    // below rely on.
    image.fill(Qt::white);
    {
        // The inner scope ends the painter before the image is converted and read.
        QPainter painter(&image);
        CountBadge::paint(painter, QRect(QPoint(), size), font, count, QColor(200, 0, 0));
    }
    image = image.convertToFormat(QImage::Format_ARGB32);
    const int middle = image.height() / 2;
    // The corner lies outside the rounding; the padding beside the number is the grey tint.
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::white));
    const QColor padding = image.pixelColor(2, middle);
    EXPECT_LT(padding.red(), 255);
    EXPECT_EQ(padding.red(), padding.green());
    EXPECT_EQ(padding.green(), padding.blue());
    EXPECT_GT(padding.red(), 200);  // a faint tint, not a solid grey
    // Text edges blend with the tint, so one clearly red pixel from the (200, 0, 0) text colour is
    // enough. Seven columns at each side are left out to keep to the middle, where the number is.
    bool reddish = false;
    for (int x = 7; x < image.width() - 7; ++x) {
        for (int y = 0; y < image.height(); ++y) {
            const QColor pixel = image.pixelColor(x, y);
            reddish = reddish || (pixel.red() > 150 && pixel.green() < 90 && pixel.blue() < 90);
        }
    }
    EXPECT_TRUE(reddish);
}

}  // namespace
}  // namespace drivlet::ui
