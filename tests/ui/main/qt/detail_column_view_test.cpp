// The detail column's banners against a pointer resting on the rows below them: while the
// pointer is over the content, a banner that comes, goes, shrinks or grows moves no row; once
// the pointer leaves, the banners take the room they need.

#include "ui/main/qt/detail_column_view.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QCursor>
#include <QListWidget>
#include <QMenu>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>
#include <string>

#include "pictures/picture_checks.hpp"
#include "ui/main/qt/message_banner.hpp"

namespace drivlet::ui {
namespace {

using Source = DetailBanner::Source;

DetailColumn withIssues(int lines) {
    DetailColumn column;
    column.content = DetailContent::table;
    if (lines == 0) return column;
    std::string text = "Connection issue · Media: Wrong password.";
    if (lines > 1) text = "Connection issues on " + std::to_string(lines - 1) + " shares.";
    for (int line = 1; line < lines; ++line)
        text += "\nShare " + std::to_string(line) + ": The server did not answer.";
    column.banners.push_back(DetailBanner{Source::connectionIssues, text, true});
    return column;
}

class DetailColumnViewTest : public ::testing::Test {
  protected:
    static constexpr int kToolbar = 40;
    static constexpr QPoint kOnToolbar{200, kToolbar / 2};

    DetailColumnViewTest() {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // Where the pointer rests when it is not on the column, as on the window's toolbar.
        auto* toolbar = new QWidget(&window);
        toolbar->setFixedHeight(kToolbar);
        layout->addWidget(toolbar);
        column = new DetailColumnView(&window);
        layout->addWidget(column);
        rows = new QListWidget;
        rows->setObjectName("rows");
        for (int row = 0; row < 40; ++row) rows->addItem("Row " + QString::number(row));
        column->setContentWidget(rows);
        window.resize(640, 520);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        pointAt(kOnToolbar);
    }

    void present(int lines) {
        column->present(withIssues(lines), {[] {}, [] {}});
        settle();
    }
    static void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    void pointAt(QPoint at) {
        QCursor::setPos(window.mapToGlobal(at));
        QTest::mouseMove(window.windowHandle(), at);
        settle();
    }
    QString rowUnder(QPoint at) const {
        QListWidgetItem* item = rows->itemAt(rows->viewport()->mapFrom(&window, at));
        return item != nullptr ? item->text() : QString();
    }
    int rowsTop() const { return rows->mapTo(&window, QPoint()).y(); }
    // The line of pixels the pointer rests on, across the rows.
    QImage lineAt(QPoint at) { return window.grab(QRect(0, at.y(), window.width(), 1)).toImage(); }

    QWidget window;
    DetailColumnView* column = nullptr;
    QListWidget* rows = nullptr;
};

TEST_F(DetailColumnViewTest, NoRowMovesUnderAPointerRestingOnTheRowsWhileTheBannerChanges) {
    present(3);
    ASSERT_FALSE(column->contentStack()->underMouse());
    const int threeLines = column->bannerArea()->height();
    ASSERT_GT(threeLines, 0);
    const QPoint pointer(200, rowsTop() + 60);
    pointAt(pointer);
    ASSERT_TRUE(column->contentStack()->underMouse());
    const QString row = rowUnder(pointer);
    ASSERT_FALSE(row.isEmpty());
    const int top = rowsTop();
    const QImage line = lineAt(pointer);

    // Shrinks (an issue resolved), goes, comes back taller, shrinks again.
    for (const int lines : {2, 0, 5, 1}) {
        SCOPED_TRACE(lines);
        present(lines);
        EXPECT_EQ(rowsTop(), top);
        EXPECT_EQ(rowUnder(pointer), row);
        EXPECT_EQ(lineAt(pointer), line) << "the pixels under the pointer changed";
        EXPECT_EQ(column->bannerArea()->height(), threeLines);
    }
    EXPECT_TRUE(window.grab().save(QString::fromStdString(
        (testing::pictureFolder() / "banner-held-under-pointer.png").string())));

    // The pointer leaves the rows: the banner takes its own room, and the rows follow.
    pointAt(kOnToolbar);
    EXPECT_FALSE(column->contentStack()->underMouse());
    const int oneLine = column->bannerArea()->height();
    EXPECT_LT(oneLine, threeLines);
    EXPECT_GT(oneLine, 0);
    EXPECT_EQ(rowsTop(), kToolbar + oneLine);
    present(0);
    EXPECT_EQ(column->bannerArea()->height(), 0);
    EXPECT_EQ(rowsTop(), kToolbar);
}

// A failed mount's banner comes while the pointer rests on the rows, and a menu opens under the
// pointer (the row's context menu): the menu takes the pointer's events, which tells the rows
// the pointer left them, but the pointer has not moved. No row moves until the pointer itself
// goes, with the menu open or closed.
TEST_F(DetailColumnViewTest, AMenuOpenedOverTheRowsMovesNoRowUntilThePointerGoes) {
    present(0);
    const QPoint pointer(200, rowsTop() + 60);
    pointAt(pointer);
    ASSERT_TRUE(column->contentStack()->underMouse());
    const QString row = rowUnder(pointer);
    const int top = rowsTop();
    present(1);
    EXPECT_EQ(rowsTop(), top);

    QMenu menu(&window);
    menu.addAction("Info…");
    menu.addAction("Edit…");
    menu.popup(window.mapToGlobal(pointer));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    QTest::qWait(400);  // longer than the column waits between looks at the pointer
    EXPECT_EQ(rowsTop(), top) << "the rows moved while the menu was open";
    EXPECT_EQ(rowUnder(pointer), row);
    menu.close();
    QTest::qWait(400);
    EXPECT_EQ(rowsTop(), top) << "the rows moved when the menu closed";
    EXPECT_EQ(rowUnder(pointer), row);

    pointAt(kOnToolbar);
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowsTop() > top; }, 2000));
    EXPECT_EQ(rowsTop(), kToolbar + column->bannerArea()->height());
}

}  // namespace
}  // namespace drivlet::ui
