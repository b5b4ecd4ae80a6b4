// The main window's content over a test-host model: title, subtitle and search, the banners of
// the detail column and their dismissal, names shown literally, the appearance and accent per
// window, primary-button labels per window state, sizes, and rendered pictures for review.

#include "ui/main/qt/main_window_view.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "main_window_fixture.hpp"
#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/main/qt/detail_column_view.hpp"
#include "ui/main/qt/message_banner.hpp"

namespace drivlet::testing {
namespace {

using ui::MessageBanner;

// Filters on `isHidden()` and not on `isVisible()`, because most tests never show the window and a
// child of an unshown window is not visible even when nothing hid it. The column's order is kept,
// but not its indexes: with only the connection issues shown, that banner is entry 0 here and
// still `banners()[4]` in the column.
std::vector<MessageBanner*> shownBanners(ui::MainWindowView& view) {
    std::vector<MessageBanner*> shown;
    for (auto* banner : view.detailColumn()->banners())
        if (!banner->isHidden()) shown.push_back(banner);
    return shown;
}

// Types into a widget as the keyboard would.
void typeInto(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        // The events carry key code 0 and only the text, which is what a line edit inserts.
        // `sendEvent` delivers at once and needs no keyboard focus, so the field has changed by
        // the time this returns.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// Copies the texts out as `std::string`, so that a failed comparison prints them readably and the
// result does not change with the banners.
std::vector<std::string> bannerTexts(ui::MainWindowView& view) {
    std::vector<std::string> texts;
    for (auto* banner : shownBanners(view)) texts.push_back(banner->text().toStdString());
    return texts;
}

class MainWindowViewTest : public MainWindowFixture {};

TEST_F(MainWindowViewTest, TitleSubtitleAndSearchFollowTheStateAndTheLibrary) {
    // The fixture clears `isLoading` before it builds the view, so the empty library counts as
    // read here and gives "0 shares".
    settle();
    EXPECT_EQ(view->titleLabel()->text(), "All shares");
    EXPECT_EQ(view->subtitleLabel()->text(), "0 shares");
    EXPECT_EQ(view->searchField()->placeholderText(), "Search shares");

    const auto photos = namedShare("Photos");
    const auto music = namedShare("Music");
    // Only Music belongs to the group, so the group's count (1) differs from the library's (2) and
    // a title change without a new count would be noticed.
    ShareGroup family{Uuid::random(), "Family", {music.id}};
    model->library.set(LibraryDocument({photos, music}, {family}));
    settle();
    EXPECT_EQ(view->subtitleLabel()->text(), "2 shares");
    EXPECT_EQ(view->detailColumn()->contentStack()->currentIndex(), 1);

    view->state().scope.set(ShareScope::group(family.id));
    settle();
    EXPECT_EQ(view->titleLabel()->text(), "Family");
    EXPECT_EQ(view->subtitleLabel()->text(), "1 share");
    EXPECT_FALSE(view->detailColumn()->groupHeaderSlot()->isHidden());

    // Typing filters; the state drives the field back.
    view->state().scope.set(ShareScope::all());
    // Photos is not in Family, so the scope has to be back on all shares for "pho" to leave one
    // share. The state is checked before `settle()`: typing writes it directly, and only the
    // labels wait for the refresh.
    typeInto(view->searchField(), "pho");
    EXPECT_EQ(view->state().search.value(), "pho");
    settle();
    EXPECT_EQ(view->subtitleLabel()->text(), "1 share");
    view->state().search.set("");
    settle();
    EXPECT_EQ(view->searchField()->text(), "");

    // Deleting the selected group moves the window back to all shares.
    view->state().scope.set(ShareScope::group(family.id));
    settle();
    // The scope still names the deleted group's id at this point; the refresh run by the next
    // `settle()` has to replace it.
    model->library.set(LibraryDocument({photos, music}, {}));
    settle();
    EXPECT_EQ(view->state().scope.value(), ShareScope::all());
    EXPECT_EQ(view->titleLabel()->text(), "All shares");

    // Loading shows the loading slot whatever the scope, and a library not read yet is not
    // counted as an empty one: no share count under the title.
    model->isLoading.set(true);
    // An empty library that has been read gives "0 shares", as at the start of this test, so the
    // empty subtitle below can come only from `isLoading`.
    model->library.set(LibraryDocument());
    settle();
    EXPECT_EQ(view->detailColumn()->contentStack()->currentIndex(), 0);
    EXPECT_EQ(view->subtitleLabel()->text(), "");
}

TEST_F(MainWindowViewTest, AllFiveBannersInOrderWithTheirButtonsAtTheTop) {
    const auto photos = namedShare("Photos");
    const auto music = namedShare("Music");
    model->library.set(LibraryDocument({photos, music}, {}));
    model->notice.set("The folder could not be opened.");
    model->statusError.set("Mount status is unavailable: the table could not be read.");
    model->activityWarning.set("The activity log could not be saved.");
    model->reconnection->storageWarning.set("Paused shares could not be saved.");
    // Two failures share one banner with a heading and a line for each share. The expected text
    // has Photos before Music while the ids are random, so listing by id would fail on some runs.
    model->operationErrors.set({{photos.id, "Wrong password."}, {music.id, "Timed out."}});
    // The window is given a size and shown so that the layout runs; the positions and heights
    // compared below mean nothing before that.
    view->resize(1180, 720);
    view->show();
    settle();

    EXPECT_EQ(bannerTexts(*view),
              (std::vector<std::string>{
                  "The folder could not be opened.",
                  "Mount status is unavailable: the table could not be read.",
                  "The activity log could not be saved.", "Paused shares could not be saved.",
                  "Connection issues on 2 shares.\nPhotos: Wrong password.\nMusic: Timed out."}));
    const auto banners = shownBanners(*view);
    for (std::size_t i = 1; i < banners.size(); ++i)
        EXPECT_GT(banners[i]->y(), banners[i - 1]->y())
            << "banner " << i << " below the one before";
    // One entry for each expected text above: the notice and the connection issues can be
    // dismissed, the three warnings between them cannot. Tooltip and accessible name are checked
    // on the hidden buttons too.
    const std::vector<bool> dismissible = {true, false, false, false, true};
    for (std::size_t i = 0; i < banners.size(); ++i) {
        EXPECT_EQ(!banners[i]->dismissButton()->isHidden(), dismissible[i]) << i;
        EXPECT_EQ(banners[i]->dismissButton()->toolTip(), "Dismiss");
        EXPECT_EQ(banners[i]->dismissButton()->accessibleName(), "Dismiss message");
        EXPECT_TRUE(banners[i]->textLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    }
    // The several-line banner grows; its button and symbol stay at the top.
    auto* issues = banners.back();
    EXPECT_GT(issues->height(), banners[0]->height());
    // `y()` is measured from the top of the parent, and 16 leaves room for a margin. A vertically
    // centred button would move down as the text grows to three lines.
    EXPECT_LE(issues->dismissButton()->y(), 16);
    EXPECT_LE(issues->findChild<QLabel*>("bannerSymbol")->y(), 16);
}

TEST_F(MainWindowViewTest, TheNoticesDismissClearsOnlyTheNotice) {
    const auto photos = namedShare("Photos");
    model->library.set(LibraryDocument({photos}, {}));
    model->notice.set("Could not add the share to the group.");
    model->statusError.set("Mount status is unavailable: x");
    model->operationErrors.set({{photos.id, "Wrong password."}});
    settle();
    // Stops the test here unless notice, status error and connection issue are all up, since the
    // checks after the click show something only if there was more than the notice to clear.
    ASSERT_EQ(shownBanners(*view).size(), 3u);

    // The click takes effect directly, so the model is checked before `settle()`. Dismissing a
    // notice empties the model's own field; dismissing issues is remembered in the window's
    // `dismissedIssues`, which has to stay empty here.
    view->detailColumn()->banners()[0]->dismissButton()->click();
    EXPECT_FALSE(model->notice.value());
    EXPECT_TRUE(model->statusError.value());
    EXPECT_EQ(model->operationErrors.value().size(), 1u);
    EXPECT_TRUE(view->state().dismissedIssues.value().empty());
    settle();
    // A single issue is written on one line with the share's name, unlike the "Connection issues
    // on 2 shares." heading used for several.
    EXPECT_EQ(bannerTexts(*view),
              (std::vector<std::string>{"Mount status is unavailable: x",
                                        "Connection issue · Photos: Wrong password."}));
}

TEST_F(MainWindowViewTest, ADismissedIssueComesBackAloneWithANewMessage) {
    const auto photos = namedShare("Photos");
    const auto music = namedShare("Music");
    model->library.set(LibraryDocument({photos, music}, {}));
    model->operationErrors.set({{photos.id, "Wrong password."}});
    // The second failure comes from the reconnection side, not from an operation. Both sources
    // feed the same banner, which is why one banner is expected for two shares.
    model->reconnection->lastFailures.set({{music.id, "Server unavailable."}});
    settle();
    ASSERT_EQ(shownBanners(*view).size(), 1u);

    // Index 4 counts all banners of the column, hidden ones included; in `shownBanners` the same
    // banner is entry 0.
    view->detailColumn()->banners()[4]->dismissButton()->click();
    settle();
    EXPECT_TRUE(shownBanners(*view).empty());

    // Only Music's message changes. Photos keeps the dismissed "Wrong password." and stays away,
    // so the banner returns in its one-share form: a dismissal holds for a share together with its
    // message.
    model->reconnection->lastFailures.set({{music.id, "Timed out."}});
    settle();
    EXPECT_EQ(bannerTexts(*view),
              (std::vector<std::string>{"Connection issue · Music: Timed out."}));
}

TEST_F(MainWindowViewTest, NamesShowLiterallyInEveryLabel) {
    auto share = namedShare("<b>x</b>");
    ShareGroup group{Uuid::random(), "<i>R&D</i>", {share.id}};
    model->library.set(LibraryDocument({share}, {group}));
    model->operationErrors.set({{share.id, "<u>failed</u>"}});
    model->notice.set("<a href=\"x\">link</a>");
    // Selecting the group puts its name in the title, so the markup reaches the title as well as
    // the banners.
    view->state().scope.set(ShareScope::group(group.id));
    view->resize(1180, 720);
    view->show();
    settle();

    EXPECT_EQ(view->titleLabel()->text(), "<i>R&D</i>");
    EXPECT_EQ(bannerTexts(*view),
              (std::vector<std::string>{"<a href=\"x\">link</a>",
                                        "Connection issue · <b>x</b>: <u>failed</u>"}));
    // Goes through the labels at every depth. A `QLabel` left on its default format guesses from
    // the text and would draw these names as rich text, so a new label in the window has to set
    // `Qt::PlainText` to pass.
    for (auto* label : view->findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    }
}

TEST_F(MainWindowViewTest, AppearancePerWindowAndAccentFollowingIt) {
    const QColor lightAccent = ui::drivletAccent(ui::lightPalette());
    const QColor darkAccent = ui::drivletAccent(ui::darkPalette());
    // The "system" and "sepia" rows expect a light window because they take the application's
    // palette; with a dark application palette their expectations would be wrong.
    ASSERT_FALSE(ui::isDark(QApplication::palette()));
    // "dark" comes twice, once from the application's palette and once from "light", so a palette
    // left over from the row before would show. "sepia" stands for an unknown value: it is drawn
    // like "system" but stored unchanged under the key.
    const struct {
        const char* appearance;
        bool dark;
        bool ownPalette;
    } rows[] = {{"system", false, false},
                {"dark", true, true},
                {"light", false, true},
                {"dark", true, true},
                {"sepia", false, false}};
    for (const auto& row : rows) {
        view->state().appearance.set(row.appearance);
        settle();
        const QPalette palette = view->palette();
        EXPECT_EQ(ui::isDark(palette), row.dark) << row.appearance;
        EXPECT_EQ(palette.color(QPalette::Highlight), row.dark ? darkAccent : lightAccent)
            << row.appearance;
        EXPECT_EQ(palette.color(QPalette::Link), row.dark ? darkAccent : lightAccent);
        // The sidebar has a highlight of its own, the same in every row, and must not inherit the
        // window's accent when the palette changes.
        EXPECT_EQ(view->sidebarColumn()->palette().color(QPalette::Highlight), ui::selectionTint())
            << row.appearance;
        if (!row.ownPalette) {
            EXPECT_EQ(palette.color(QPalette::Window),
                      QApplication::palette().color(QPalette::Window))
                << row.appearance;
        }
        EXPECT_EQ(defaults->stringForKey("appearance"), row.appearance);
    }

    // The settings window's picker writes the same key; the open window follows.
    defaults->setString("appearance", "dark");
    // The last row left the window light, so the dark palette can come only from the changed key.
    settle();
    EXPECT_TRUE(ui::isDark(view->palette()));

    // Each window resolves the accent for itself.
    auto other = std::make_unique<ui::MainWindowView>(model, executor, nullptr);
    // This window got no defaults object, so its "light" is not written to the one `view` follows,
    // and the two can differ.
    other->state().appearance.set("light");
    settle();
    // `settle()` looks only at the fixture's `view` to decide when to stop; this extra turn is for
    // the second window.
    QCoreApplication::processEvents();
    EXPECT_EQ(view->palette().color(QPalette::Highlight), darkAccent);
    EXPECT_EQ(other->palette().color(QPalette::Highlight), lightAccent);
    EXPECT_EQ(other->detailColumn()->palette().color(QPalette::Highlight), lightAccent);
}

// The colour of a primary button's label: the pixel furthest from the fill of the button's state
// in the middle of the button, where only fill and label are drawn (the corners show the window
// behind).
QColor labelPixel(QWidget& button, const QColor& fill = ui::primaryActionFill()) {
    const QImage image = button.grab().toImage();
    QColor furthest = fill;
    // Starting below zero makes the first pixel count even when it equals the fill. A button
    // without a readable label therefore returns the fill, and the comparison with the label
    // colour fails.
    int best = -1;
    for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y) {
        for (int x = image.width() / 4; x < image.width() * 3 / 4; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Sum of the three channel differences, 0 to 765. Smoothed edges of the letters lie
            // between fill and label, so the furthest pixel is one the label covers most fully.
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

// Each channel has to be within the tolerance by itself, as thin letters may not reach the full
// label colour: 250 against 238 passes with 14, 250 against 235 does not, whatever the other two
// channels are.
bool near(const QColor& a, const QColor& b, int tolerance = 14) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

TEST_F(MainWindowViewTest, PrimaryButtonLabelsInActiveInactiveAndDisabledWindows) {
    for (const char* appearance : {"light", "dark"}) {
        SCOPED_TRACE(appearance);
        view->state().appearance.set(appearance);
        // The button sits in a container so that it can also be disabled through its parent
        // further down.
        auto* container = new QWidget();
        auto* layout = new QVBoxLayout(container);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* button = new QPushButton("Add Share", container);
        ui::applyDrivletPrimaryAction(button);
        layout->addWidget(button);
        view->addToolbarEntry(container);
        view->resize(1180, 720);
        view->show();
        QApplication::setActiveWindow(view.get());
        settle();
        ASSERT_TRUE(view->isActiveWindow());
        const QPalette window = view->palette();

        EXPECT_TRUE(near(labelPixel(*button), ui::primaryActionLabel()))
            << labelPixel(*button).name().toStdString();

        QWidget elsewhere;
        elsewhere.show();
        QApplication::setActiveWindow(&elsewhere);
        QCoreApplication::processEvents();
        ASSERT_FALSE(view->isActiveWindow());
        // The view's state still says active, so the inactive look checked next cannot come from
        // this field; it has to follow the activation of the window itself.
        EXPECT_EQ(view->state().controlActiveState.value(), ui::ControlActiveState::active);
        // Label and fill leave the active look together.
        const QColor inactiveFill = ui::primaryActionColours(window, QPalette::Inactive).fill;
        EXPECT_TRUE(near(labelPixel(*button, inactiveFill),
                         window.color(QPalette::Inactive, QPalette::WindowText)))
            << labelPixel(*button, inactiveFill).name().toStdString();

        const QColor secondary = ui::secondaryLabel(window);
        const QColor disabledFill = ui::primaryActionColours(window, QPalette::Disabled).fill;
        button->setEnabled(false);
        EXPECT_TRUE(near(labelPixel(*button, disabledFill), secondary))
            << labelPixel(*button, disabledFill).name().toStdString();
        // Activating the window again must not bring back the active look: disabled wins over
        // active.
        QApplication::setActiveWindow(view.get());
        QCoreApplication::processEvents();
        EXPECT_TRUE(near(labelPixel(*button, disabledFill), secondary));

        button->setEnabled(true);
        // The button is enabled by its own setting but disabled through its parent, and has to
        // look the same as when disabled directly.
        container->setEnabled(false);
        EXPECT_FALSE(button->isEnabled());
        EXPECT_TRUE(near(labelPixel(*button, disabledFill), secondary))
            << labelPixel(*button, disabledFill).name().toStdString();
        elsewhere.hide();
        // The view lives on into the next appearance, so the entry is removed here; otherwise the
        // second round would have two buttons in the toolbar.
        delete container;
    }
}

// The least sizes follow the sidebar: 960 by 520, 760 wide with the sidebar collapsed; but the
// least width on this test's 800 x 800 screen is what the screen holds beside the window's frame.
TEST_F(MainWindowViewTest, MinimumSizesFollowTheSidebar) {
    ASSERT_EQ(view->screen()->availableGeometry().size(), QSize(800, 800));
    view->resize(1180, 720);
    view->show();
    settle();
    // A frame 10 pixels wider than the content would give 790. The two assertions below keep the
    // result between 760 and 960, so that it can be told from both unclamped widths.
    const QSize onThisScreen(800 - (view->frameGeometry().width() - view->width()), 520);
    ASSERT_LT(onThisScreen.width(), 960);
    ASSERT_GT(onThisScreen.width(), 760);
    EXPECT_EQ(view->minimumSize(), onThisScreen);
    EXPECT_EQ(view->sidebarColumn()->minimumWidth(), 200);
    EXPECT_EQ(view->sidebarColumn()->maximumWidth(), 280);
    EXPECT_EQ(view->splitter()->sizes().front(), 230);

    view->state().columnVisibility.set(ui::ColumnVisibility::detailOnly);
    settle();
    // 760 fits on the screen, so the collapsed width is not cut down.
    EXPECT_EQ(view->minimumSize(), QSize(760, 520));
    EXPECT_EQ(view->splitter()->sizes().front(), 0);

    view->state().columnVisibility.set(ui::ColumnVisibility::all);
    settle();
    EXPECT_EQ(view->minimumSize(), onThisScreen);
    EXPECT_EQ(view->splitter()->sizes().front(), 230);
    // The user drags the sidebar closed.
    view->splitter()->setSizes({0, 1180});
    // `setSizes` does not emit `splitterMoved`, so the test emits it as a drag would: position 0,
    // handle 1, the one between sidebar and detail.
    Q_EMIT view->splitter()->splitterMoved(0, 1);
    EXPECT_EQ(view->state().columnVisibility.value(), ui::ColumnVisibility::detailOnly);
    settle();
    EXPECT_EQ(view->minimumSize(), QSize(760, 520));
}

TEST_F(MainWindowViewTest, ChangesInOneTurnRefreshOnceOnTheNextTurn) {
    // Uses up the refresh left from building the view, which would otherwise be counted below.
    settle();
    int refreshes = 0;
    auto connection = view->refreshed.connect([&] { ++refreshes; });
    const auto photos = namedShare("Photos");
    model->library.set(LibraryDocument({photos}, {}));
    model->notice.set("One.");
    view->state().search.set("pho");
    model->operationErrors.set({{photos.id, "Wrong password."}});
    EXPECT_EQ(refreshes, 0) << "nothing is read inside a will-change notice";
    EXPECT_EQ(view->subtitleLabel()->text(), "0 shares");
    settle();
    // Four changes, in the model and in the window's state, share one posted refresh. `settle()`
    // runs several turns, so a refresh that caused another would be counted as well.
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(view->subtitleLabel()->text(), "1 share");
    EXPECT_EQ(bannerTexts(*view),
              (std::vector<std::string>{"One.", "Connection issue · Photos: Wrong password."}));
}

TEST_F(MainWindowViewTest, RenderedLightAndDarkForReview) {
    std::vector<Share> shares;
    for (const char* name : {"Photos", "Music", "Projects", "Backups"})
        shares.push_back(namedShare(name));
    ShareGroup family{Uuid::random(), "Family", {shares[1].id, shares[0].id}};
    model->library.set(LibraryDocument(shares, {family}));
    model->notice.set("The import file is too large (maximum 5 MB).");
    model->operationErrors.set({{shares[2].id, "The server refused the password."}});
    view->resize(1180, 720);
    view->show();

    const struct {
        const char* appearance;
        const char* file;
        bool dark;
    } rows[] = {{"light", "main-window-light.png", false}, {"dark", "main-window-dark.png", true}};
    for (const auto& row : rows) {
        view->state().appearance.set(row.appearance);
        settle();
        const QImage image = view->grab().toImage();
        // The grabbed picture is in device pixels: at a ratio of 2 it is 2360 by 1440.
        EXPECT_EQ(image.size(), QSize(1180, 720) * image.devicePixelRatio());
        const QString path = QDir(DRIVLET_BINARY_DIR).filePath(row.file);
        EXPECT_TRUE(image.save(path)) << path.toStdString();
        // The detail column's background, below the banners and the toolbar.
        const QPoint inside =
            view->detailColumn()->contentStack()->mapTo(view.get(), QPoint(300, 200));
        // Lightness runs from 0 to 255. The wide gap between the limits 60 and 200 leaves the
        // exact shades free to change while still telling dark from light.
        const int lightness = image.pixelColor(inside).lightness();
        if (row.dark)
            EXPECT_LT(lightness, 60) << row.appearance;
        else
            EXPECT_GT(lightness, 200) << row.appearance;
    }
    EXPECT_GE(view->minimumSizeHint().width(), 0);
}

TEST_F(MainWindowViewTest, ClosingTheWindowEndsItsState) {
    // A weak pointer, so that the test itself does not keep the state alive past the window.
    std::weak_ptr<ui::MainViewState> state = view->sharedState();
    settle();
    view.reset();
    EXPECT_TRUE(state.expired());
    // A change after the window is gone reaches nobody.
    model->notice.set("late");
    // Nothing is asserted after this: a callback left behind by the window would run here, on
    // objects already destroyed.
    QCoreApplication::processEvents();
}

}  // namespace
}  // namespace drivlet::testing
