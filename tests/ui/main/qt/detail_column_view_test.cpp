// The detail column's banners against a pointer resting on the rows: a banner that comes says
// what failed at once, wherever the pointer is, and moves no row; one that goes leaves its room
// while the pointer stays, so that a list scrolled to its end does not slide under it.

#include "ui/main/qt/detail_column_view.hpp"

#include <gtest/gtest.h>

#include <QCursor>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>
#include <map>
#include <memory>
#include <string>

#include "pictures/picture_checks.hpp"
#include "ui/main/qt/message_banner.hpp"

namespace drivlet::ui {
namespace {

using Source = DetailBanner::Source;

DetailColumn withBanner(Source source, int lines) {
    DetailColumn column;
    column.content = DetailContent::table;
    if (lines == 0) return column;
    std::string text = "Connection issue · Media: Wrong password.";
    if (source == Source::notice)
        text = "Saved passwords could not be read: the keyring did not answer.";
    if (lines > 1) text = "Connection issues on " + std::to_string(lines - 1) + " shares.";
    for (int line = 1; line < lines; ++line)
        text += "\nShare " + std::to_string(line) + ": The server did not answer.";
    column.banners.push_back(DetailBanner{source, text, true});
    return column;
}

DetailColumn withIssues(int lines) {
    return withBanner(Source::connectionIssues, lines);
}

class DetailColumnViewTest : public ::testing::Test {
  protected:
    static constexpr int kToolbar = 40;
    static constexpr QPoint kOnToolbar{200, kToolbar / 2};

    void build(int rowCount) {
        owner = std::make_unique<QWidget>();
        QWidget& window = *owner;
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
        for (int row = 0; row < rowCount; ++row) rows->addItem("Row " + QString::number(row));
        column->setContentWidget(rows);
        window.resize(640, 520);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        pointAt(kOnToolbar);
    }

    void present(const DetailColumn& shown) {
        column->present(shown, {[] {}, [] {}});
        settle();
    }
    void present(int lines) { present(withIssues(lines)); }
    static void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    void pointAt(QPoint at) {
        QCursor::setPos(window().mapToGlobal(at));
        QTest::mouseMove(window().windowHandle(), at);
        settle();
    }
    QString rowUnder(QPoint at) const {
        QListWidgetItem* item = rows->itemAt(rows->viewport()->mapFrom(&window(), at));
        return item != nullptr ? item->text() : QString();
    }
    // Where each row lies in the window, by its text.
    std::map<QString, QRect> rowPlaces() const {
        std::map<QString, QRect> places;
        for (int row = 0; row < rows->count(); ++row) {
            QRect place = rows->visualItemRect(rows->item(row));
            place.moveTopLeft(rows->viewport()->mapTo(&window(), place.topLeft()));
            places[rows->item(row)->text()] = place;
        }
        return places;
    }
    int rowsBottom() const { return rows->mapTo(&window(), QPoint(0, rows->height())).y(); }
    // Whether the banner shows whole in the window: its text can be read.
    static bool showsWhole(const MessageBanner* banner) {
        return banner->isVisible() && banner->height() > 0 &&
               banner->visibleRegion().boundingRect() == banner->rect();
    }
    // Waits for the column to have seen the pointer rest since `since`: it looked twice more,
    // or it saw the pointer come back and stopped looking.
    bool sawThePointerRestSince(int since) const {
        return QTest::qWaitFor(
            [&] { return column->pointerLooks() >= since + 2 || !column->awaitsPointer(); }, 5000);
    }

    std::unique_ptr<QWidget> owner;
    QWidget& window() const { return *owner; }
    DetailColumnView* column = nullptr;
    QListWidget* rows = nullptr;
};

// A failed mount's banner, and the keyring's notice at start, show whole within a second with
// the pointer resting on a row of a full list or below the last row of a short one; no row moves.
TEST_F(DetailColumnViewTest, ABannerShowsAtOnceUnderARestingPointerAndMovesNoRow) {
    const struct {
        const char* name;
        int rows;
        bool belowTheRows;
        Source source;
        std::size_t banner;
    } cases[] = {
        {"on a row", 40, false, Source::connectionIssues, 4},
        {"below the rows", 3, true, Source::connectionIssues, 4},
        {"notice, on a row", 40, false, Source::notice, 0},
        {"notice, below the rows", 3, true, Source::notice, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build(c.rows);
        present(withBanner(c.source, 0));
        const int lastRowBottom = rowPlaces()["Row " + QString::number(c.rows - 1)].bottom();
        const QPoint pointer(
            200, c.belowTheRows ? lastRowBottom + 60 : rows->mapTo(&window(), QPoint()).y() + 60);
        ASSERT_LT(pointer.y(), rowsBottom());
        pointAt(pointer);
        ASSERT_TRUE(column->contentStack()->underMouse());
        const QString row = rowUnder(pointer);
        ASSERT_EQ(row.isEmpty(), c.belowTheRows);
        const std::map<QString, QRect> places = rowPlaces();

        present(withBanner(c.source, 1));
        MessageBanner* banner = column->banners()[c.banner];
        EXPECT_TRUE(QTest::qWaitFor([&] { return showsWhole(banner); }, 1000))
            << "the banner is " << banner->visibleRegion().boundingRect().height() << " of "
            << banner->height() << " px high";
        EXPECT_FALSE(banner->textLabel()->text().isEmpty());
        EXPECT_TRUE(column->contentStack()->underMouse() || banner->underMouse());
        EXPECT_EQ(rowUnder(pointer), row);
        EXPECT_EQ(rowPlaces(), places) << "a row moved";
    }
    EXPECT_TRUE(window().grab().save(QString::fromStdString(
        (testing::pictureFolder() / "banner-under-resting-pointer.png").string())));
}

// In a list scrolled to its end, a banner that shrinks or goes leaves its room while the pointer
// rests on the rows, so that no row slides down under it; once the pointer leaves, the banners
// take the room they need.
TEST_F(DetailColumnViewTest, ARoomLeftUnderARestingPointerKeepsAScrolledListStill) {
    build(40);
    present(3);
    const int threeLines = column->bannerArea()->height();
    ASSERT_GT(threeLines, 0);
    rows->scrollToBottom();
    settle();
    const QPoint pointer(200, rows->mapTo(&window(), QPoint()).y() + 60);
    pointAt(pointer);
    ASSERT_TRUE(column->contentStack()->underMouse());
    const QString row = rowUnder(pointer);
    ASSERT_FALSE(row.isEmpty());
    const std::map<QString, QRect> places = rowPlaces();
    const QImage line = window().grab(QRect(0, pointer.y(), window().width(), 1)).toImage();

    // Shrinks (an issue resolved), goes, comes back taller, shrinks again.
    int room = threeLines;
    for (const int lines : {2, 0, 5, 1}) {
        SCOPED_TRACE(lines);
        present(lines);
        EXPECT_EQ(rowUnder(pointer), row);
        EXPECT_EQ(rowPlaces(), places) << "a row moved";
        EXPECT_EQ(window().grab(QRect(0, pointer.y(), window().width(), 1)).toImage(), line)
            << "the pixels under the pointer changed";
        EXPECT_GE(column->bannerArea()->height(), room) << "the room shrank";
        room = column->bannerArea()->height();
        if (lines > 0) {
            EXPECT_TRUE(showsWhole(column->banners()[4]));
        }
    }

    // The pointer leaves the rows: the banner takes its own room.
    pointAt(kOnToolbar);
    EXPECT_FALSE(column->contentStack()->underMouse());
    const int oneLine = column->bannerArea()->height();
    EXPECT_LT(oneLine, room);
    EXPECT_GT(oneLine, 0);
    EXPECT_EQ(column->bannerArea()->mapTo(&window(), QPoint()).y(), rowsBottom())
        << "the banner sits right under the rows";
    present(0);
    EXPECT_EQ(column->bannerArea()->height(), 0);
}

// An issue resolves while a menu is open under the pointer (the row's context menu): the menu
// takes the pointer's events, which tells the rows the pointer left them, but the pointer has
// not moved. No row moves until the pointer itself goes, with the menu open or closed.
TEST_F(DetailColumnViewTest, AMenuOpenedOverTheRowsMovesNoRowUntilThePointerGoes) {
    build(40);
    present(1);
    rows->scrollToBottom();
    settle();
    const QPoint pointer(200, rows->mapTo(&window(), QPoint()).y() + 60);
    pointAt(pointer);
    ASSERT_TRUE(column->contentStack()->underMouse());
    const QString row = rowUnder(pointer);
    const std::map<QString, QRect> places = rowPlaces();
    const int room = column->bannerArea()->height();

    QMenu menu(&window());
    menu.addAction("Info…");
    menu.addAction("Edit…");
    menu.popup(window().mapToGlobal(pointer));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    present(0);
    ASSERT_TRUE(sawThePointerRestSince(column->pointerLooks()));
    EXPECT_EQ(rowPlaces(), places) << "the rows moved while the menu was open";
    EXPECT_EQ(rowUnder(pointer), row);
    EXPECT_EQ(column->bannerArea()->height(), room);
    menu.close();
    ASSERT_TRUE(sawThePointerRestSince(column->pointerLooks()));
    EXPECT_EQ(rowPlaces(), places) << "the rows moved when the menu closed";
    EXPECT_EQ(rowUnder(pointer), row);

    pointAt(kOnToolbar);
    EXPECT_TRUE(QTest::qWaitFor([&] { return column->bannerArea()->height() == 0; }, 2000));
}

// Good news (a finished export) shows a check mark, not the warning; the next warning in the same
// banner shows the warning again.
TEST_F(DetailColumnViewTest, GoodNewsCarriesNoWarning) {
    build(3);
    DetailColumn shown = withBanner(Source::notice, 1);
    shown.banners.front().goodNews = true;
    present(shown);
    MessageBanner* notice = column->banners()[0];
    ASSERT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->isGoodNews());
    const QImage news = notice->grab().toImage();
    shown.banners.front().goodNews = false;
    present(shown);
    EXPECT_FALSE(notice->isGoodNews());
    EXPECT_NE(notice->grab().toImage(), news) << "the warning looks like the good news";
}

}  // namespace
}  // namespace drivlet::ui
