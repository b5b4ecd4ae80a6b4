#include "ui/sidebar/qt/count_badge.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

namespace drivlet::ui {
namespace {

TEST(CountBadgeTest, DrawsItsNumberOnARoundedGreyCapsuleInItsTextColour) {
    CountBadge badge(QStringLiteral("5,000"), QColor(200, 0, 0));
    badge.resize(badge.sizeHint());
    EXPECT_EQ(badge.text(), QStringLiteral("5,000"));
    EXPECT_GT(badge.sizeHint().width(), badge.fontMetrics().horizontalAdvance(badge.text()) + 12);

    QImage image(badge.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    badge.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);  // no window background
    image = image.convertToFormat(QImage::Format_ARGB32);
    const int middle = image.height() / 2;
    // The corner lies outside the rounding; the padding beside the number is the grey tint.
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::white));
    const QColor padding = image.pixelColor(2, middle);
    EXPECT_LT(padding.red(), 255);
    EXPECT_EQ(padding.red(), padding.green());
    EXPECT_EQ(padding.green(), padding.blue());
    EXPECT_GT(padding.red(), 200);  // a faint tint, not a solid grey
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
