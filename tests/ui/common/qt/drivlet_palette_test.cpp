#include "ui/common/qt/drivlet_palette.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

namespace drivlet::ui {
namespace {

QColor fractions(double red, double green, double blue) {
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green),
                            static_cast<float>(blue));
}

TEST(DrivletPaletteTest, AccentFollowsTheWindowsLightness) {
    const struct {
        QColor window;
        QColor accent;
    } rows[] = {
        {QColor(0x26, 0x26, 0x28), fractions(0.92, 0.76, 0.42)},
        {QColor(127, 127, 127), fractions(0.92, 0.76, 0.42)},
        {QColor(128, 128, 128), fractions(0.55, 0.38, 0.10)},
        {QColor(Qt::white), fractions(0.55, 0.38, 0.10)},
    };
    for (const auto& row : rows) {
        QPalette palette;
        palette.setColor(QPalette::Window, row.window);
        EXPECT_EQ(drivletAccent(palette), row.accent) << row.window.name().toStdString();
    }
    EXPECT_EQ(selectionTint(), QColor(140, 97, 26));
    EXPECT_DOUBLE_EQ(selectionTint().redF(), 140 / 255.0f);
    EXPECT_EQ(primaryActionFill(), fractions(0.94, 0.76, 0.36));
    EXPECT_EQ(primaryActionLabel(), fractions(0.16, 0.16, 0.15));
    EXPECT_TRUE(isDark(darkPalette()));
    EXPECT_FALSE(isDark(lightPalette()));
}

TEST(DrivletPaletteTest, AppearanceSwitchRedrawsTheAccentButKeepsTheFixedColours) {
    QWidget window;
    auto* list = new QListWidget(&window);
    auto* button = new QPushButton("Mount", &window);
    applyDrivletAccent(&window);
    applySelectionTint(list);
    applyDrivletPrimaryAction(button);

    const struct {
        const char* appearance;
        bool dark;
    } rows[] = {{"dark", true}, {"light", false}, {"dark", true}, {"system", false}};
    // The application palette the test runs under is light (offscreen Fusion).
    ASSERT_FALSE(isDark(QApplication::palette()));
    for (const auto& row : rows) {
        applyAppearance(&window, row.appearance);
        EXPECT_EQ(isDark(window.palette()), row.dark) << row.appearance;
        const QColor accent = row.dark ? fractions(0.92, 0.76, 0.42) : fractions(0.55, 0.38, 0.10);
        EXPECT_EQ(window.palette().color(QPalette::Highlight), accent) << row.appearance;
        EXPECT_EQ(window.palette().color(QPalette::Link), accent) << row.appearance;
        EXPECT_EQ(list->palette().color(QPalette::Highlight), selectionTint()) << row.appearance;
        EXPECT_EQ(button->palette().color(QPalette::Active, QPalette::Button), primaryActionFill());
        EXPECT_EQ(button->palette().color(QPalette::Inactive, QPalette::ButtonText),
                  window.palette().color(QPalette::Inactive, QPalette::WindowText))
            << row.appearance;
    }
    EXPECT_EQ(window.palette().color(QPalette::Window),
              QApplication::palette().color(QPalette::Window))
        << "any other appearance gives the application palette back";
}

// The label colour a primary button draws with, read from its pixels: the darkest pixel on a
// light fill, or the pixel furthest from the fill.
QColor labelPixel(QWidget& button) {
    const QImage image = button.grab().toImage();
    const QColor fill = primaryActionFill();
    QColor furthest = fill;
    int best = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = image.width() / 4; x < image.width() * 3 / 4; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            const int distance = std::abs(pixel.red() - fill.red()) +
                                 std::abs(pixel.green() - fill.green()) +
                                 std::abs(pixel.blue() - fill.blue());
            if (distance > best) {
                best = distance;
                furthest = pixel;
            }
        }
    }
    return furthest;
}

TEST(DrivletPaletteTest, PrimaryButtonLabelPerWindowStateAndEnabling) {
    QWidget window;
    applyAppearance(&window, "light");
    auto* container = new QFrame(&window);
    auto* layout = new QVBoxLayout(container);
    auto* button = new QPushButton("Mount All", container);
    layout->addWidget(button);
    applyDrivletPrimaryAction(button);
    window.resize(200, 80);
    container->resize(200, 80);

    const QPalette& palette = button->palette();
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::ButtonText), primaryActionLabel());
    EXPECT_EQ(palette.color(QPalette::Inactive, QPalette::ButtonText),
              lightPalette().color(QPalette::Inactive, QPalette::WindowText));
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::ButtonText),
              secondaryLabel(lightPalette()));

    // Grabbing draws in the Active group here; the label's darkest pixels are the label colour.
    const QColor enabled = labelPixel(*button);
    EXPECT_LE(std::abs(enabled.red() - primaryActionLabel().red()), 12);
    // A disabled container disables the button, whose label turns secondary though the button
    // itself was never disabled.
    container->setEnabled(false);
    EXPECT_FALSE(button->isEnabled());
    const QColor disabled = labelPixel(*button);
    EXPECT_LE(std::abs(disabled.red() - secondaryLabel(lightPalette()).red()), 12);
    EXPECT_GT(disabled.red(), enabled.red() + 40);
}

}  // namespace
}  // namespace drivlet::ui
