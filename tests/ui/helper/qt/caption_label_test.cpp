// Captions on real pixels: a hint and an error caption keep a readable contrast with the window
// in every appearance, however often the appearance changes.

#include "ui/helper/qt/caption_label.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>
#include <string>

#include "pictures/picture_checks.hpp"
#include "ui/common/qt/drivlet_palette.hpp"

namespace drivlet::ui {
namespace {

using testing::labelContrast;
using testing::rectInWindow;

TEST(CaptionLabelTest, ReadsAtLeastFourAndAHalfToOneInEveryAppearanceAfterAnySwitch) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* hint = new CaptionLabel(CaptionLabel::Style::hint, &window);
    hint->setText("Approve once to create mount folders without repeated administrator prompts.");
    auto* error = new CaptionLabel(CaptionLabel::Style::error, &window);
    error->setText("The login item could not be removed.");
    column->addWidget(hint);
    column->addWidget(error);
    window.resize(520, 90);
    window.show();

    const char* const switches[] = {"system", "light", "dark",  "light",  "system",
                                    "dark",   "dark",  "light", "system", "dark"};
    int step = 0;
    for (const char* appearance : switches) {
        applyAppearance(&window, appearance);
        QApplication::processEvents();
        const QImage image = window.grab().toImage();
        for (const auto& [label, name] : {std::pair<QWidget*, const char*>{hint, "hint"},
                                          std::pair<QWidget*, const char*>{error, "error"}}) {
            EXPECT_GE(labelContrast(image, rectInWindow(label, &window)), 4.5)
                << name << " after switch " << step << " to " << appearance;
        }
        // A label made now, in this appearance, has the colour the old one came back to.
        CaptionLabel fresh(CaptionLabel::Style::hint, &window);
        EXPECT_EQ(hint->palette().color(QPalette::WindowText),
                  fresh.palette().color(QPalette::WindowText))
            << "after switch " << step << " to " << appearance;
        ++step;
    }
}

}  // namespace
}  // namespace drivlet::ui
