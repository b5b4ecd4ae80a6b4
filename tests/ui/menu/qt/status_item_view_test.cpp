// The tray icon's picture on real pixels: every status symbol stands out from light, middle and
// dark panels, which nothing tints it for.

#include "ui/menu/qt/status_item_view.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <filesystem>
#include <string>

#include "pictures/picture_checks.hpp"

namespace drivlet::ui {
namespace {

TEST(StatusItemViewTest, TheIconReadsOnLightAndDarkPanels) {
    const char* const symbols[] = {"externaldrive.connected.to.line.below",
                                   "externaldrive.connected.to.line.below.fill",
                                   "externaldrive.badge.timemachine", "exclamationmark.triangle"};
    const std::pair<const char*, QColor> panels[] = {
        {"light", QColor(0xf6, 0xf5, 0xf4)},
        {"white", Qt::white},
        {"grey", QColor(0x80, 0x80, 0x80)},
        {"dark", QColor(0x24, 0x24, 0x24)},
        {"black", Qt::black},
    };
    constexpr int side = 22;  // the size most panels ask for
    for (const auto& [panel, fill] : panels) {
        // All symbols side by side on the panel's colour, kept four times enlarged for a look.
        QImage strip(side * 4 + 10, side + 4, QImage::Format_RGB32);
        strip.fill(fill);
        QPainter painter(&strip);
        for (int index = 0; index < 4; ++index) {
            const QIcon icon = StatusItemView::statusIcon(symbols[index]);
            ASSERT_FALSE(icon.isNull()) << symbols[index];
            icon.paint(&painter, QRect(2 + index * (side + 2), 2, side, side));
        }
        painter.end();
        const auto file = std::filesystem::path(DRIVLET_BINARY_DIR) /
                          ("tray-icon-" + std::string(panel) + ".png");
        strip.scaled(strip.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation)
            .save(QString::fromStdString(file.string()));

        for (int index = 0; index < 4; ++index) {
            const QRect area(2 + index * (side + 2), 2, side, side);
            // The symbol must stand out at text contrast, over enough of its area to be seen
            // as a shape rather than a few specks.
            int standing = 0;
            double strongest = 1;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    const double contrast = testing::contrastRatio(strip.pixelColor(x, y), fill);
                    strongest = std::max(strongest, contrast);
                    if (contrast >= 3.0) ++standing;
                }
            }
            EXPECT_GE(strongest, 4.5) << symbols[index] << " on " << panel;
            EXPECT_GE(standing, side * side / 10) << symbols[index] << " on " << panel;
        }
    }
}

// The picture is painted at the size asked for, square within any size, and lists the sizes
// panels ask for; painting at one size twice gives the same pixels.
TEST(StatusItemViewTest, TheIconPaintsEachSizeAskedFor) {
    const QIcon icon = StatusItemView::statusIcon("exclamationmark.triangle");
    QList<QSize> panelSizes;
    for (const int side : {16, 22, 24, 32, 48, 64}) panelSizes.append(QSize(side, side));
    EXPECT_EQ(icon.availableSizes(), panelSizes);
    const QImage first = icon.pixmap(QSize(22, 22)).toImage();
    EXPECT_EQ(first.size(), QSize(22, 22));
    EXPECT_EQ(icon.pixmap(QSize(22, 22)).toImage(), first);
    EXPECT_EQ(icon.pixmap(QSize(20, 30)).size(), QSize(20, 20));
    EXPECT_EQ(icon.pixmap(QSize(40, 40)).size(), QSize(40, 40));
    // Something is drawn: not every pixel is transparent.
    bool drawn = false;
    for (int y = 0; y < first.height() && !drawn; ++y) {
        for (int x = 0; x < first.width() && !drawn; ++x) drawn = qAlpha(first.pixel(x, y)) != 0;
    }
    EXPECT_TRUE(drawn);
}

}  // namespace
}  // namespace drivlet::ui
