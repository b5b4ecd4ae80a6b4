#include "ui/common/qt/drivlet_palette.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QToolTip>
#include <QFrame>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

#include "support/contrast.hpp"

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
    // The application palette the test runs under is light (offscreen Fusion). An earlier test
    // of this program may have left a dark appearance on the application; the system's gives
    // it back.
    applyAppearance(&window, "system");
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
QColor labelPixel(QWidget& button, const QColor& fill = primaryActionFill()) {
    const QImage image = button.grab().toImage();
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
    const QColor disabled =
        labelPixel(*button, primaryActionColours(lightPalette(), QPalette::Disabled).fill);
    EXPECT_LE(std::abs(disabled.red() - secondaryLabel(lightPalette()).red()), 12);
    EXPECT_GT(disabled.red(), enabled.red() + 40);
}

// In both appearances, and after a switch between them, a primary button's label reads on the
// fill it is drawn on in every state: the fixed fill only while enabled in the active window,
// the window's own button colour while the window is inactive or the button disabled. Its
// symbol takes the label's colour.
TEST(DrivletPaletteTest, PrimaryLabelAndFillChangeTogether) {
    QWidget window;
    auto* button = new QPushButton("Add Share", &window);
    applyDrivletPrimaryAction(button, "plus");
    const struct {
        QPalette::ColorGroup state;
        double contrast;  // at least
    } states[] = {{QPalette::Active, 4.5}, {QPalette::Inactive, 4.5}, {QPalette::Disabled, 3.0}};
    for (const char* appearance : {"light", "dark", "light"}) {
        SCOPED_TRACE(appearance);
        applyAppearance(&window, appearance);
        for (const auto& s : states) {
            SCOPED_TRACE(s.state);
            const QColor fill = button->palette().color(s.state, QPalette::Button);
            const QColor label = button->palette().color(s.state, QPalette::ButtonText);
            EXPECT_GE(colours::contrastRatio(label, fill), s.contrast)
                << label.name().toStdString() << " on " << fill.name().toStdString();
            EXPECT_EQ(fill == primaryActionFill(), s.state == QPalette::Active);
            const PrimaryActionColours expected = primaryActionColours(window.palette(), s.state);
            EXPECT_EQ(fill, expected.fill);
            EXPECT_EQ(label, expected.label);
        }
    }
    // Disabled, the symbol is drawn in the disabled label's colour.
    button->setEnabled(false);
    const QImage symbol =
        button->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    QColor drawn(Qt::transparent);
    for (int y = 0; y < symbol.height(); ++y)
        for (int x = 0; x < symbol.width(); ++x)
            if (symbol.pixelColor(x, y).alpha() > drawn.alpha()) drawn = symbol.pixelColor(x, y);
    ASSERT_GT(drawn.alpha(), 128);
    const QColor secondary = secondaryLabel(lightPalette());
    EXPECT_LE(std::abs(drawn.red() - secondary.red()) +
                  std::abs(drawn.green() - secondary.green()) +
                  std::abs(drawn.blue() - secondary.blue()),
              12)
        << drawn.name().toStdString();
}

// A segment that is chosen stands out from the others in both appearances, and follows a new
// choice.
TEST(DrivletPaletteTest, TheChosenSegmentStandsOut) {
    QWidget window;
    auto* system = new QPushButton("System", &window);
    auto* dark = new QPushButton("Dark", &window);
    for (QPushButton* segment : {system, dark}) {
        segment->setCheckable(true);
        showChosenSegment(segment);
    }
    dark->setChecked(true);
    for (const char* appearance : {"light", "dark"}) {
        SCOPED_TRACE(appearance);
        applyAppearance(&window, appearance);
        const QColor chosen = dark->palette().color(QPalette::Button);
        const QColor other = system->palette().color(QPalette::Button);
        EXPECT_GE(colours::contrastRatio(chosen, other), 1.5);
        EXPECT_GE(colours::contrastRatio(dark->palette().color(QPalette::ButtonText), chosen), 4.5);
    }
    dark->setChecked(false);
    system->setChecked(true);
    EXPECT_EQ(system->palette().color(QPalette::Button), selectionTint());
    EXPECT_EQ(dark->palette().color(QPalette::Button), window.palette().color(QPalette::Button));
}

}  // namespace
}  // namespace drivlet::ui

namespace drivlet::ui {
namespace {

// The lightness of a window's own background, as drawn.
int drawnLightness(QWidget* window) {
    const QImage image = window->grab().toImage();
    return image.pixelColor(2, 2).lightness();
}

// Every window the application opens takes the appearance last chosen: a message box without a
// parent, a dialog whose parent window set it but which does not inherit from it, and a window
// of its own; the system's appearance gives them back the application's first palette.
TEST(DrivletPaletteTest, EveryWindowAndMessageBoxFollowsTheChosenAppearance) {
    QWidget main;
    applyAppearance(&main, "system");  // whatever an earlier test chose
    const int systemLightness = QApplication::palette().color(QPalette::Window).lightness();
    main.resize(300, 200);
    main.show();
    struct Row {
        const char* appearance;
        bool dark;
    };
    for (const Row& row : {Row{"dark", true}, Row{"light", false}, Row{"dark", true},
                           Row{"system", systemLightness < 128}}) {
        SCOPED_TRACE(row.appearance);
        applyAppearance(&main, row.appearance);
        QMessageBox box(QMessageBox::Information, "Drivlet", "Diagnostic info copied",
                        QMessageBox::Ok);
        QDialog sheet(&main);  // no propagation of its parent's palette
        sheet.resize(200, 100);
        QWidget own;
        own.resize(200, 100);
        for (QWidget* window : {static_cast<QWidget*>(&box), static_cast<QWidget*>(&sheet), &own}) {
            window->show();
            QCoreApplication::processEvents();
            EXPECT_EQ(isDark(window->palette()), row.dark) << window->metaObject()->className();
            EXPECT_EQ(drawnLightness(window) < 128, row.dark) << window->metaObject()->className();
            window->hide();
        }
        EXPECT_EQ(isDark(QToolTip::palette()), row.dark);
    }
    EXPECT_EQ(QApplication::palette().color(QPalette::Window).lightness(), systemLightness);
}

}  // namespace
}  // namespace drivlet::ui
