// The help button and the two views that place it, driven with real clicks and keys offscreen.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>
#include <memory>

#include "ui/common/qt/info_button.hpp"
#include "ui/common/qt/info_control.hpp"
#include "ui/common/qt/info_label.hpp"

namespace drivlet::ui {
namespace {

// Returns the tool tip as a reader sees it, by parsing it as rich text and reading the plain text
// back. Text such as "<i>this</i>" survives this only if the button escaped it, and a line break
// only if the tool tip marks it as one, because HTML folds a bare newline into a space.
QString plainToolTip(const QWidget& widget) {
    QTextDocument document;
    document.setHtml(widget.toolTip());
    return document.toPlainText();
}

// Finds the label by object name, at whatever depth it sits in the popover. The result is null
// without a popover, so callers open the button before they use it.
QLabel* heading(const InfoButton& button) {
    return button.popover() ? button.popover()->findChild<QLabel*>("infoHeading") : nullptr;
}
QLabel* body(const InfoButton& button) {
    return button.popover() ? button.popover()->findChild<QLabel*>("infoBody") : nullptr;
}

class InfoControlsTest : public testing::Test {
  protected:
    void SetUp() override { freshWindow(); }
    // Assigning the new window destroys the old one with its layout and every widget placed in it,
    // so pointers returned by earlier place() calls must not be used after this.
    void freshWindow() {
        window_ = std::make_unique<QWidget>();
        window_->setObjectName("window");
        column_ = new QVBoxLayout(window_.get());
    }
    void TearDown() override {
        window_.reset();
        // Objects handed to deleteLater() are removed here, since no event loop of the
        // application's own runs between tests to do it. The window goes first, so that deletions
        // it triggers are covered too.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    template <class W>
    W* place(W* widget) {
        // The layout makes the window the widget's parent, and with that its owner, so tests
        // create widgets with plain new and do not delete them.
        column_->addWidget(widget);
        return widget;
    }
    void show() {
        window_->move(40, 40);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }
    // Through the window system, as a user's click arrives: an open popover sees it first.
    void click(QWidget* widget, QPoint at = {}) {
        // A null point is (0, 0), so the default argument means the centre. An explicit (0, 0)
        // would be moved to the centre as well.
        if (at.isNull()) at = widget->rect().center();
        // The event goes to the native window, which exists only after show(), and its position
        // has to be in window coordinates, hence the mapping.
        QTest::mouseClick(window_->windowHandle(), Qt::LeftButton, {},
                          widget->mapTo(window_.get(), at));
        QCoreApplication::processEvents();
    }

    std::unique_ptr<QWidget> window_;
    QVBoxLayout* column_ = nullptr;
};

TEST_F(InfoControlsTest, TooltipAndBodyShareTheTextAndHeadingAndAccessibleNameShareTheTitle) {
    struct Case {
        QString title;
        QString text;
    };
    // The second case looks like markup and holds a bare ampersand, and the third has letters
    // outside ASCII and a line break. These are the inputs an escaping or format mistake would
    // change.
    const Case cases[] = {
        {"Mount At", "Where the share appears on this computer."},
        {"R&D <b>shares</b>", "Names like <i>this</i> & that stay literal."},
        {"Ünïcode ✓", "Zeilen\nmit Umbruch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        freshWindow();
        auto* button = place(new InfoButton(c.title, c.text));
        show();
        EXPECT_EQ(plainToolTip(*button), c.text);
        EXPECT_EQ(button->accessibleName(), "About " + c.title);
        EXPECT_FALSE(button->isPresented());

        click(button);
        ASSERT_TRUE(button->isPresented());
        ASSERT_NE(heading(*button), nullptr);
        EXPECT_EQ(heading(*button)->text(), c.title);
        // QLabel::text() returns the string it was given even when it is drawn as rich text, so
        // comparing the text alone would not show that "<b>" stays literal. The format check does.
        EXPECT_EQ(heading(*button)->textFormat(), Qt::PlainText);
        EXPECT_EQ(body(*button)->text(), c.text);
        EXPECT_EQ(body(*button)->textFormat(), Qt::PlainText);
        click(button);
        EXPECT_FALSE(button->isPresented());
    }
}

TEST_F(InfoControlsTest, LongTextWrapsInsideTheFixedWidthAndIsNeverCut) {
    const QString sentence = "This sentence explains a setting in some detail so that it wraps. ";
    auto* shortButton = place(new InfoButton("Short", "One line."));
    auto* longButton = place(new InfoButton("Long", sentence.repeated(8)));
    show();

    click(shortButton);
    ASSERT_TRUE(shortButton->isPresented());
    // Measured while the popover is open, as the baseline for one line of text. It is closed again
    // before the next click because an open popover sees that click first.
    const int shortHeight = shortButton->popover()->height();
    EXPECT_EQ(shortButton->popover()->width(), 300);
    click(shortButton);

    click(longButton);
    ASSERT_TRUE(longButton->isPresented());
    QFrame* popover = longButton->popover();
    QLabel* text = body(*longButton);
    EXPECT_EQ(popover->width(), 300);
    // The eight sentences come to 528 characters, far more than one 300-pixel line holds. Three
    // extra line heights is a loose lower bound that does not depend on the exact font.
    EXPECT_GT(popover->height(), shortHeight + 3 * text->fontMetrics().height());
    // Padded on every side, and the body gets all the height its wrapped lines need.
    EXPECT_EQ(text->geometry().left(), heading(*longButton)->geometry().left());
    EXPECT_GE(text->geometry().left(), 16);
    EXPECT_LE(text->geometry().right(), popover->width() - 16);
    // heightForWidth() is the height the wrapped text needs at the width it really got, so a
    // smaller label would cut off lines.
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    EXPECT_LE(text->geometry().bottom(), popover->height() - 16);
    // QRect::bottom() is the last row inside the rectangle, so the gap needs the extra minus one.
    // A heading on rows 16 to 35 and a body from row 44 give 44 - 35 - 1 = 8.
    EXPECT_EQ(text->geometry().top() - heading(*longButton)->geometry().bottom() - 1, 8);
}

TEST_F(InfoControlsTest, EachButtonOpensOnlyItsOwnPopoverAndClosesOnSecondClickOrEscape) {
    auto* first = place(new InfoButton("First", "First help."));
    auto* second = place(new InfoButton("Second", "Second help."));
    show();

    click(first);
    EXPECT_TRUE(first->isPresented());
    EXPECT_FALSE(second->isPresented());

    // The second click on the same button closes its popover and does not reopen it.
    click(first);
    EXPECT_FALSE(first->isPresented());
    EXPECT_FALSE(second->isPresented());

    click(second);
    EXPECT_TRUE(second->isPresented());
    EXPECT_FALSE(first->isPresented());
    // The key goes to the popover and not to the button, as the open popover is what has to react
    // to Escape.
    QTest::keyClick(second->popover(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(second->isPresented());
    EXPECT_FALSE(first->isPresented());

    // A click elsewhere closes it too.
    click(first);
    ASSERT_TRUE(first->isPresented());
    // A point near the top-right corner of the window, away from the buttons' centres. It is not
    // null, so click() uses it as given.
    click(window_.get(), QPoint(window_->width() - 2, 2));
    EXPECT_FALSE(first->isPresented());

    // A button made again starts closed.
    auto* again = place(new InfoButton("First", "First help."));
    EXPECT_FALSE(again->isPresented());
}

TEST_F(InfoControlsTest, BodyTextCanBeSelectedAndCopiedWhileTheHeadingCannot) {
    auto* button = place(new InfoButton("Heading", "Copy this explanation."));
    show();
    click(button);
    ASSERT_TRUE(button->isPresented());
    QLabel* text = body(*button);
    EXPECT_EQ(heading(*button)->textInteractionFlags(), Qt::NoTextInteraction);
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);

    // Emptied first, so that text left on the clipboard earlier cannot make the last check pass.
    QApplication::clipboard()->clear();
    // Drag across the first word with the mouse, then copy with the keyboard.
    const int y = text->fontMetrics().height() / 2;
    QTest::mousePress(text, Qt::LeftButton, {}, QPoint(1, y));
    QTest::mouseMove(text, QPoint(text->fontMetrics().horizontalAdvance("Copy") + 1, y));
    QTest::mouseRelease(text, Qt::LeftButton, {},
                        QPoint(text->fontMetrics().horizontalAdvance("Copy") + 1, y));
    EXPECT_EQ(text->selectedText(), "Copy");
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "Copy");
}

TEST_F(InfoControlsTest, LabelTakesTheSurroundingFontWhileSymbolAndPopoverKeepTheirOwn) {
    auto* plain = place(new InfoLabel("Plain", "Help."));
    auto* headed = new QWidget;
    QFont big = QApplication::font();
    big.setPointSize(22);
    big.setBold(true);
    // The large font is set on the parent only. The label has to get it by Qt's font inheritance,
    // while the button and popover must resist the same inheritance.
    headed->setFont(big);
    auto* row = new QHBoxLayout(headed);
    auto* label = new InfoLabel("Under a heading", "Help text.", headed);
    row->addWidget(label);
    place(headed);
    show();

    EXPECT_EQ(label->label()->text(), "Under a heading");
    EXPECT_EQ(label->label()->font().pointSize(), 22);
    EXPECT_TRUE(label->label()->font().bold());
    // The plain label sits under the default font and serves as the reference: equal size hints
    // mean the 22-point bold surroundings did not enlarge the symbol.
    EXPECT_EQ(label->button()->sizeHint(), plain->button()->sizeHint());
    EXPECT_EQ(InfoButton::symbolFont().pointSizeF(), 12);
    EXPECT_EQ(label->button()->title(), "Under a heading");
    EXPECT_EQ(label->layout()->spacing(), 4);
    EXPECT_EQ(label->button()->geometry().left() - label->label()->geometry().right() - 1, 4);

    click(plain->button());
    // Both fonts are copied while the first popover is open, so the comparison below does not
    // depend on that popover or its labels still existing.
    const QFont plainHeading = heading(*plain->button())->font();
    const QFont plainBody = body(*plain->button())->font();
    click(plain->button());
    click(label->button());
    ASSERT_TRUE(label->button()->isPresented());
    EXPECT_EQ(heading(*label->button())->font(), plainHeading);
    EXPECT_EQ(body(*label->button())->font(), plainBody);
    EXPECT_TRUE(plainHeading.bold());
    // Rules out that the two headings are equal merely because both took the 22-point font.
    EXPECT_NE(plainHeading.pointSize(), 22);
}

TEST_F(InfoControlsTest, ControlIsOneGroupWithTheContentThenTheButtonAsSeparateElements) {
    auto* toggle = new QCheckBox("Mount at login");
    auto* control = place(new InfoControl("Mount at login", "Mounts it when you log in.", toggle));
    show();

    EXPECT_EQ(control->content<QCheckBox>(), toggle);
    EXPECT_EQ(toggle->parentWidget(), control);
    EXPECT_EQ(control->layout()->spacing(), 6);
    EXPECT_LT(toggle->geometry().right(), control->button()->geometry().left());
    EXPECT_EQ(control->button()->geometry().left() - toggle->geometry().right() - 1, 6);
    EXPECT_EQ(control->button()->accessibleName(), "About Mount at login");

    QAccessibleInterface* group = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(group, nullptr);
    // Exactly two children, in reading order: a further element, or a button ahead of the content,
    // would change what a screen reader steps through.
    ASSERT_EQ(group->childCount(), 2);
    EXPECT_EQ(group->child(0)->object(), toggle);
    EXPECT_EQ(group->child(1)->object(), control->button());

    click(control->button());
    EXPECT_TRUE(control->button()->isPresented());
    // The help button sits beside the check box in one control, so this shows that asking for help
    // does not also switch the setting.
    EXPECT_FALSE(toggle->isChecked());
}

}  // namespace
}  // namespace drivlet::ui
