// Where windows and sheets open and where their keyboard starts, on the offscreen screen.

#include "ui/common/qt/window_placement.hpp"

#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <chrono>
#include <memory>

namespace drivlet::ui {
namespace {

TEST(WindowPlacementTest, AFrameFitsTheFreeAreaCentredOnItsAnchor) {
    // A screen beside another (x from 1440) with a 28-point panel at its top.
    const QRect area(1440, 28, 1366, 740);
    const struct {
        const char* name;
        QSize wanted;
        QRect anchor;
        QRect placed;
    } cases[] = {
        {"centred on its window", {560, 400}, {1600, 100, 800, 600}, {1720, 200, 560, 400}},
        {"the screen's middle without a window", {566, 340}, {}, {1840, 228, 566, 340}},
        {"pushed back from the right edge",
         {900, 400},
         {2300, 100, 500, 400},
         {1906, 100, 900, 400}},
        {"pushed down below the panel", {560, 700}, {1600, 0, 560, 300}, {1600, 28, 560, 700}},
        {"taller than the area", {560, 900}, {1600, 100, 800, 600}, {1720, 28, 560, 740}},
        {"wider than the area", {1500, 600}, {1500, 50, 900, 700}, {1440, 100, 1366, 600}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect placed = placedFrame(c.wanted, c.anchor, area);
        EXPECT_EQ(placed, c.placed);
        EXPECT_TRUE(area.contains(placed));
    }
}

class SheetPlacementTest : public testing::Test {
  protected:
    void SetUp() override {
        available = QGuiApplication::primaryScreen()->availableGeometry();
        window = std::make_unique<QWidget>();
        window->setGeometry(available.left() + 20, available.top() + 30, 500, 300);
        window->show();
        QApplication::setActiveWindow(window.get());
    }

    bool onScreen(const QWidget& sheet) const { return available.contains(sheet.frameGeometry()); }

    QRect available;
    std::unique_ptr<QWidget> window;
};

// A sheet taller than the screen is cut to it; one that grows while open stays on the screen,
// centred on its window.
TEST_F(SheetPlacementTest, ASheetNeverPassesTheScreensEdge) {
    auto* sheet = new QDialog(window.get());
    sheet->setFixedSize(360, available.height() + 200);
    keepOnScreen(sheet);
    sheet->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_EQ(sheet->frameGeometry().height(), available.height());
    EXPECT_EQ(sheet->minimumSize(), sheet->maximumSize()) << "a fixed sheet stays fixed";
    EXPECT_TRUE(onScreen(*sheet)) << sheet->frameGeometry().x() << ","
                                  << sheet->frameGeometry().y();
    EXPECT_EQ(sheet->frameGeometry().center().x(), window->frameGeometry().center().x());

    // Grows to the right, as the import review does when switched to its table.
    sheet->setFixedSize(available.width() - 40, 300);
    QCoreApplication::processEvents();
    EXPECT_TRUE(onScreen(*sheet)) << sheet->frameGeometry().x();
    EXPECT_LE(std::abs(sheet->frameGeometry().center().x() - available.center().x()), 21);
    delete sheet;
}

// The keyboard starts in the first field to type into, past buttons, labels and the scroll area
// that holds the form; a sheet without one starts in its list; a sheet's own choice stands.
TEST_F(SheetPlacementTest, TheKeyboardStartsInTheFirstField) {
    const auto sheetWith = [&](bool field, bool list) {
        auto* sheet = new QDialog(window.get());
        auto* layout = new QVBoxLayout(sheet);
        auto* help = new QPushButton("Help", sheet);
        help->setObjectName("help");
        layout->addWidget(help);
        auto* scroll = new QScrollArea(sheet);
        auto* form = new QWidget;
        auto* rows = new QVBoxLayout(form);
        rows->addWidget(new QLabel("Name"));
        auto* hidden = new QLineEdit;
        hidden->setObjectName("hidden");
        hidden->hide();
        rows->addWidget(hidden);
        if (field) {
            auto* name = new QLineEdit;
            name->setObjectName("name");
            rows->addWidget(name);
        }
        if (list) {
            auto* shares = new QListWidget;
            shares->setObjectName("shares");
            rows->addWidget(shares);
        }
        scroll->setWidget(form);
        layout->addWidget(scroll);
        return sheet;
    };
    const struct {
        bool field;
        bool list;
        const char* focused;  // empty: the dialog's own rules
    } cases[] = {{true, true, "name"}, {false, true, "shares"}, {false, false, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.focused);
        std::unique_ptr<QDialog> sheet(sheetWith(c.field, c.list));
        keepOnScreen(sheet.get());
        sheet->open();
        QApplication::setActiveWindow(sheet.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
        QWidget* focused = QApplication::focusWidget();
        if (*c.focused != '\0') {
            ASSERT_NE(focused, nullptr);
            EXPECT_EQ(focused->objectName(), c.focused);
            // What the user types right away lands there.
            if (c.field) {
                QTest::keyClicks(focused, "Media");
                EXPECT_EQ(sheet->findChild<QLineEdit*>("name")->text(), "Media");
            }
        } else {
            EXPECT_TRUE(focused == nullptr || qobject_cast<QLineEdit*>(focused) == nullptr);
        }
    }

    std::unique_ptr<QDialog> chosen(sheetWith(true, false));
    chosen->findChild<QPushButton*>("help")->setFocus();
    keepOnScreen(chosen.get());
    chosen->open();
    QApplication::setActiveWindow(chosen.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(chosen.get()));
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "help");
}

// A window of its own opens over the window in use, or, without one, in the screen's middle;
// either way no bigger than the screen.
TEST_F(SheetPlacementTest, WindowsOpenOverTheWindowInUseOrInTheMiddle) {
    QWidget settings;
    settings.setFixedSize(300, 200);
    keepOnScreen(&settings, Placement::window);
    settings.show();
    EXPECT_EQ(settings.frameGeometry().center(), window->frameGeometry().center());
    EXPECT_TRUE(onScreen(settings));
    settings.hide();

    window->hide();
    QWidget alone;
    alone.resize(available.width() + 300, 200);
    keepOnScreen(&alone, Placement::window);
    alone.show();
    EXPECT_EQ(alone.frameGeometry().width(), available.width());
    EXPECT_EQ(alone.frameGeometry().center().y(), available.center().y());
    EXPECT_TRUE(onScreen(alone));
}

// A window that stays in place keeps where it is put while it lies whole; one larger than the
// screen, or put past its edge, is made to fit and moved only as far as it must be.
TEST_F(SheetPlacementTest, AWindowInPlaceMovesOnlyAsFarAsItMust) {
    window->hide();
    const auto shown = [](QWidget& main, const QRect& put) {
        keepOnScreen(&main, Placement::inPlace);
        main.setGeometry(put);
        main.show();
        QCoreApplication::processEvents();
    };
    {
        SCOPED_TRACE("whole");
        QWidget main;
        const QRect put(available.left() + 40, available.top() + 20, 300, 200);
        shown(main, put);
        EXPECT_EQ(main.geometry(), put);
    }
    {
        SCOPED_TRACE("past the right edge");
        QWidget main;
        const QRect put(available.right() - 99, available.top() + 20, 300, 200);
        shown(main, put);
        EXPECT_EQ(main.frameGeometry().right(), available.right());
        EXPECT_EQ(main.geometry().top(), put.top());
        EXPECT_EQ(main.size(), put.size());
    }
    {
        SCOPED_TRACE("wider and taller than the screen");
        QWidget main;
        shown(main, QRect(available.left() + 40, available.top() + 20, available.width() + 300,
                          available.height() + 100));
        EXPECT_EQ(main.frameGeometry(), available);
    }
}

// The window manager may place a window on its own after it is shown, even past the screen's
// edge (its top-left corner where the sheet's centre was meant to be, its buttons below the
// screen), and on a busy machine only after the frame was looked at a few times: that first
// placement is undone, and the window settles; so is one that keeps it whole away from the middle
// of its window. A place the user drags it to afterwards stands, whole or not.
TEST_F(SheetPlacementTest, OnlyTheWindowManagersFirstPlacementIsPutBackWhole) {
    struct Case {
        const char* name;
        Placement placement;
        int looksBefore;  // how often the frame was looked at before the manager moves it
        bool managerKeepsItWhole;
    };
    for (const Case& c : {Case{"sheet at once", Placement::sheet, 0, false},
                          Case{"sheet late", Placement::sheet, 2, false},
                          Case{"window late", Placement::window, 3, false},
                          Case{"sheet placed whole", Placement::sheet, 1, true}}) {
        SCOPED_TRACE(c.name);
        QDialog sheet(c.placement == Placement::sheet ? window.get() : nullptr);
        sheet.setFixedSize(360, available.height() - 100);
        // Long enough that only the manager's move can settle the window here, however slow
        // the machine.
        keepOnScreen(&sheet, c.placement, std::chrono::minutes(10));
        sheet.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return placementProgress(&sheet).looks >= c.looksBefore; }, 10000));
        ASSERT_FALSE(placementProgress(&sheet).settled) << "settled before the manager placed it";

        if (c.managerKeepsItWhole) {
            // Whole, but away from its window (as by a size the sheet no longer has): it goes
            // back to the middle of its window.
            sheet.move(available.topLeft() + QPoint(5, 7));
            ASSERT_TRUE(QTest::qWaitFor([&] { return placementProgress(&sheet).settled; }, 5000));
            EXPECT_EQ(
                sheet.frameGeometry(),
                placedFrame(sheet.frameGeometry().size(),
                            c.placement == Placement::sheet ? window->frameGeometry() : QRect(),
                            available));
        } else {
            // Top-left at the centre of the window it belongs to.
            sheet.move(window->frameGeometry().center());
            ASSERT_FALSE(onScreen(sheet)) << "the stand-in must put it past the edge";
            ASSERT_TRUE(QTest::qWaitFor([&] { return placementProgress(&sheet).settled; }, 5000));
            EXPECT_TRUE(onScreen(sheet))
                << sheet.frameGeometry().x() << "," << sheet.frameGeometry().y();
        }

        // The user drags it half past the screen's edge: it stays there.
        const QPoint dragged = available.bottomRight() - QPoint(100, 100);
        sheet.move(dragged);
        const int looks = placementProgress(&sheet).looks;
        for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
        EXPECT_EQ(sheet.frameGeometry().topLeft(), dragged) << "the user's move was undone";
        EXPECT_EQ(placementProgress(&sheet).looks, looks);
        sheet.hide();
    }
}

// A sheet the user sizes stays where the user left it; one whose content grows stays centred.
TEST_F(SheetPlacementTest, ASheetTheUserSizesStaysPut) {
    QDialog sheet(window.get());
    sheet.resize(360, 300);
    keepOnScreen(&sheet, Placement::sheet, std::chrono::minutes(10));
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    sheet.move(window->frameGeometry().topLeft() + QPoint(3, 4));
    ASSERT_TRUE(QTest::qWaitFor([&] { return placementProgress(&sheet).settled; }, 5000));
    const QPoint userPlace = available.topLeft() + QPoint(10, 10);
    sheet.move(userPlace);

    // The window system reports a size the user dragged the edge to.
    QResizeEvent dragged(QSize(420, 320), sheet.size());
    // Delivered as the window system delivers it: sendEvent would mark it as the program's.
    QSpontaneKeyEvent::setSpontaneous(&dragged);
    QCoreApplication::instance()->notify(&sheet, &dragged);
    EXPECT_EQ(sheet.frameGeometry().topLeft(), userPlace);

    // The content asks for more room.
    sheet.resize(500, 350);
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet.frameGeometry().center(), window->frameGeometry().center());
}

}  // namespace
}  // namespace drivlet::ui
