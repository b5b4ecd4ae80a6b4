// The toolbar entries, the library's empty state and the bottom bar placed in a main window over
// a test-host model, as the application places them: shortcuts, help texts, the appearance
// menu's check marks and stored settings, "Import…" against running operations, the empty
// state's variants and actions, the bottom bar's counts and "Cancel". Renders the window for
// review.

#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <fstream>
#include <iostream>

#include "../../main/qt/main_window_fixture.hpp"
#include "base/clock.hpp"
#include "base/task.hpp"
#include "pictures/picture_checks.hpp"
#include "support/contrast.hpp"
#include "transfer/portable_library.hpp"
#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/main/qt/detail_column_view.hpp"
#include "ui/table/qt/share_empty_state_view.hpp"
#include "ui/table/qt/share_table_installer.hpp"
#include "ui/toolbar/qt/bottom_bar_view.hpp"
#include "ui/toolbar/qt/library_empty_state_view.hpp"
#include "ui/toolbar/qt/main_toolbar_view.hpp"
#include "ui/toolbar/qt/toolbar_installer.hpp"

namespace drivlet::testing {
namespace {

using ui::BottomBarView;
using ui::LibraryEmptyStateView;
using ui::MainToolbarView;

// Holds a share's key as a manual mount until cancelled; `ended` tells that it stopped.
Task<> holdShare(std::shared_ptr<AppModel> model, Share share, std::shared_ptr<bool> ended) {
    // The key counts as held from here until release. The result can be empty, which is why the
    // handler below tests it before releasing.
    auto lease = model->operationCoordinator->acquire({model->operationKey(share)},
                                                      MountOperationKind::manualMount);
    ContinuousClock clock;
    try {
        // An hour is far longer than a test runs, so in practice the wait ends by cancellation,
        // which arrives as an exception at the co_await.
        auto wait = sleep(clock, 3600);
        co_await wait;
    } catch (const CancellationError&) {
        *ended = true;
        // The key is given back before the exception goes on, so the model no longer lists the
        // share as active once the task has ended. Rethrowing lets the task finish as cancelled
        // rather than as completed.
        if (lease) model->operationCoordinator->release(*lease);
        throw;
    }
}

// Places the share table and the toolbar parts in the fixture's main window and keeps pointers to
// the parts. The two callbacks given to the installer replace the settings window and the file
// picker: they count their calls, and the picker answers with `chosenFile`, where an empty value
// means that the user cancelled. Tests change the model, the view state or the stored defaults,
// call settle, and then read the widgets.
class ToolbarViewsTest : public MainWindowFixture {
  protected:
    ToolbarViewsTest() {
        // The table goes in first because the library's empty state is shown inside the table's
        // own empty view.
        installShareTable(*view);
        const auto parts = ui::installToolbar(
            *view, [this] { ++settingsOpened; },
            [this] {
                ++choices;
                return chosenFile;
            });
        toolbar = parts.toolbar;
        empty = parts.emptyState;
        bottom = parts.bottomBar;
        // Searching the window by type shows that the returned parts were really placed in it, not
        // just created.
        EXPECT_EQ(view->findChild<LibraryEmptyStateView*>(), empty);
        EXPECT_EQ(view->findChild<BottomBarView*>(), bottom);
        view->resize(1100, 640);
        view->show();
        settle();
    }

    // Finds an item by its exact text, including the ellipsis character. A missing item is
    // recorded as a failure that names the text, and null is returned.
    QAction* menuAction(QMenu* menu, const QString& text) {
        for (auto* action : menu->actions())
            if (action->text() == text) return action;
        ADD_FAILURE() << "no item " << text.toStdString();
        return nullptr;
    }

    // Qt delivers window shortcuts only to the active window, so tests that press keys call this
    // first. The ASSERT returns from this helper alone; the calling test goes on with the failure
    // recorded.
    void activate() {
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    }

    void save(const QString& name) { saveWidget(view.get(), name); }
    void saveWidget(QWidget* widget, const QString& name) {
        // Pending changes must be laid out and drawn before the grab, or the picture would show
        // the earlier state.
        settle();
        const QString path = QDir::current().absoluteFilePath(name);
        ASSERT_TRUE(widget->grab().save(path));
        std::cout << "rendered " << path.toStdString() << "\n";
    }

    MainToolbarView* toolbar = nullptr;
    LibraryEmptyStateView* empty = nullptr;
    BottomBarView* bottom = nullptr;
    int settingsOpened = 0;
    int choices = 0;
    std::optional<std::string> chosenFile;
};

TEST_F(ToolbarViewsTest, TheEntriesSitInTheToolbarWithTheirLabelsAndHelp) {
    ASSERT_NE(toolbar, nullptr);
    EXPECT_TRUE(view->findChild<QWidget*>("mainToolbar")->isAncestorOf(toolbar));
    EXPECT_EQ(toolbar->bulkMountButton()->text(), "Mount All");
    EXPECT_EQ(toolbar->bulkMountButton()->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_EQ(toolbar->addShareButton()->text(), "Add Share");
    EXPECT_EQ(toolbar->addShareButton()->toolTip(), "Add Share");
    EXPECT_EQ(toolbar->appearanceButton()->toolTip(), "Appearance: System");
    EXPECT_EQ(toolbar->moreButton()->toolTip(), "More actions");
    EXPECT_EQ(toolbar->moreButton()->accessibleName(), "More");
    // Listed from left to right as they should appear; the loop compares each entry's x with that
    // of the one before it.
    const std::vector<QWidget*> order = {toolbar->bulkMountButton(), toolbar->addShareButton(),
                                         toolbar->appearanceButton(), toolbar->moreButton()};
    for (std::size_t i = 1; i < order.size(); ++i)
        EXPECT_LT(order[i - 1]->x(), order[i]->x()) << "entry " << i;

    // Separators are written as "|", so a single comparison covers the texts, their order and the
    // places of the dividers.
    QStringList items;
    for (auto* action : toolbar->moreMenu()->actions())
        items << (action->isSeparator() ? QStringLiteral("|") : action->text());
    EXPECT_EQ(items, (QStringList{"Add Group…", "|", "Export…", "Import…", "|",
                                  "Refresh Mount Status", "Settings…"}));
    menuAction(toolbar->moreMenu(), "Settings…")->trigger();
    EXPECT_EQ(settingsOpened, 1);
    menuAction(toolbar->moreMenu(), "Export…")->trigger();
    EXPECT_EQ(view->state().editor.value()->identity(), "export");
    // The export editor is still open here, so this also shows that choosing another item replaces
    // the open editor.
    menuAction(toolbar->moreMenu(), "Add Group…")->trigger();
    EXPECT_TRUE(
        std::holds_alternative<ui::Editor::GroupCase>(view->state().editor.value()->value()));
}

TEST_F(ToolbarViewsTest, TheBulkMountShortcutMountsOnlyWhileTheButtonIsEnabled) {
    activate();
    const auto press = [this] {
        QTest::keyClick(view.get(), Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    };
    press();
    EXPECT_TRUE(model->operationTasks.empty()) << "an empty library has nothing to mount";

    const Share media = saved("Media");
    // A status error is enough to disable the button, even though the library now has a share that
    // could be mounted.
    model->statusError.set("Mount status is unavailable: the table could not be read.");
    settle();
    EXPECT_FALSE(toolbar->bulkMountButton()->isEnabled());
    // The key is pressed again while the button is disabled: the shortcut has to obey the button's
    // state and must neither start a task nor take the share's key.
    press();
    EXPECT_TRUE(model->operationTasks.empty()) << "disabled while mount status is unknown";
    EXPECT_FALSE(model->operationCoordinator->isBusy(model->operationKey(media)));

    model->statusError.set(std::nullopt);
    settle();
    ASSERT_TRUE(toolbar->bulkMountButton()->isEnabled());
    EXPECT_EQ(toolbar->bulkMountButton()->toolTip(), "Mount every saved share (Ctrl+Shift+M)");
    press();
    // Read before waitFor, which returns only when the operation has left operationTasks again.
    EXPECT_EQ(model->operationTasks.size(), 1u) << "the shortcut ran the mount";
    waitFor([&] { return model->operationTasks.empty(); });

    const ShareGroup group = savedGroup("Studio", {media.id});
    // Selecting a group changes both the label and the help text, while the shortcut named in the
    // help stays the same.
    view->state().scope.set(ShareScope::group(group.id));
    settle();
    EXPECT_EQ(toolbar->bulkMountButton()->text(), "Mount Group");
    EXPECT_EQ(toolbar->bulkMountButton()->toolTip(),
              "Mount every share in this group (Ctrl+Shift+M)");
}

// How far the most distinct pixel of a drawn widget stands out from what it is drawn on (its
// top-left pixel): the contrast of its label and symbol, whichever reads the stronger.
double strongestContrast(QWidget* widget) {
    const QImage image = widget->grab().toImage();
    const QColor ground = image.pixelColor(0, 0);
    // 1.0 is the contrast ratio of two equal colours and the lowest possible, so a widget drawn in
    // one flat colour yields exactly 1.0.
    double strongest = 1.0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            strongest = std::max(strongest, colours::contrastRatio(image.pixelColor(x, y), ground));
    return strongest;
}

// A disabled "Mount All" must look disabled in every appearance: its label and symbol stand out
// from the toolbar much less than when it is enabled, yet still read.
TEST_F(ToolbarViewsTest, TheDisabledBulkMountLooksDisabledInEveryAppearance) {
    saved("Media");
    activate();
    QWidget* button = toolbar->bulkMountButton();
    for (const char* appearance : {"light", "dark", "system"}) {
        SCOPED_TRACE(appearance);
        // The appearance is changed through the stored defaults, and the status error left by the
        // previous round is cleared, so each round measures the enabled button first and the
        // disabled one second.
        defaults->setString("appearance", appearance);
        model->statusError.set(std::nullopt);
        settle();
        ASSERT_TRUE(button->isEnabled());
        const double enabled = strongestContrast(button);
        model->statusError.set("Mount status is unavailable: the table could not be read.");
        settle();
        ASSERT_FALSE(button->isEnabled());
        const double disabled = strongestContrast(button);
        // The three limits work together. With an enabled contrast of 12, for example, the
        // disabled one must lie between 1.5 and 6. As the enabled value must exceed 7, half of it
        // is above 3.5, so the range for the disabled value cannot be empty.
        EXPECT_GT(enabled, 7.0) << "an enabled label reads clearly";
        EXPECT_LT(disabled, enabled / 2) << "enabled " << enabled << ", disabled " << disabled;
        EXPECT_GT(disabled, 1.5) << "a disabled label is still there to read";
        // One picture is kept, of the whole toolbar in the dark appearance, so the disabled button
        // can be seen next to its neighbours.
        if (std::string_view(appearance) == "dark") {
            const auto path = pictureFolder() / "toolbar-mount-all-disabled-dark.png";
            EXPECT_TRUE(view->findChild<QWidget*>("mainToolbar")
                            ->grab()
                            .save(QString::fromStdString(path.string())));
            std::cout << "rendered " << path.string() << "\n";
        }
    }
}

TEST_F(ToolbarViewsTest, AddShareShortcutOpensTheEditorWithTheSelectedGroupChosen) {
    activate();
    const ShareGroup group = savedGroup("Studio");
    // The scope is what carries the group into the editor: the shortcut takes no argument, and the
    // group's identifier comes back as the only member of initialGroupIDs.
    view->state().scope.set(ShareScope::group(group.id));
    settle();
    QTest::keyClick(view.get(), Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(view->state().editor.value());
    const auto* opened = std::get_if<ui::Editor::ShareCase>(&view->state().editor.value()->value());
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(opened->isNew);
    EXPECT_EQ(opened->initialGroupIDs, std::set<Uuid>{group.id});
    EXPECT_TRUE(model->library.value().shares.empty()) << "nothing is saved before the editor";
}

TEST_F(ToolbarViewsTest, TheAppearanceMenuShowsAndWritesTheStoredSettings) {
    // Written by another window (the settings window's picker) into the shared store.
    defaults->setString("appearance", "dark");
    defaults->setString("shareRowDensity", "compact");
    settle();
    EXPECT_EQ(toolbar->appearanceButton()->toolTip(), "Appearance: Dark");
    // Collects the texts of all checked items in menu order, so a second mark within one picker,
    // or a missing one, would show up in the comparison.
    const auto checked = [this] {
        QStringList titles;
        for (auto* action : toolbar->appearanceMenu()->actions())
            if (action->isChecked()) titles << action->text();
        return titles;
    };
    EXPECT_EQ(checked(), (QStringList{"Dark", "Compact"}));
    // Each picker's choices exclude each other: one group each, which the menu marks with a
    // single radio mark rather than a check box per item.
    const QList<QAction*> actions = toolbar->appearanceMenu()->actions();
    // The pairs are positions in the menu's action list: 0 is the first title, 1 to 3 the
    // appearances, 4 the separator, 5 the second title and 6 to 8 the row spacings. For the first
    // pair, mid(1, 3) yields System, Light and Dark. Adding or moving an item means changing these
    // numbers.
    for (const auto& [first, last] : {std::pair{1, 3}, std::pair{6, 8}}) {
        QActionGroup* group = actions[first]->actionGroup();
        ASSERT_NE(group, nullptr) << actions[first]->text().toStdString();
        EXPECT_EQ(group->exclusionPolicy(), QActionGroup::ExclusionPolicy::Exclusive);
        EXPECT_EQ(group->actions(), actions.mid(first, last - first + 1));
    }
    QStringList items;
    // The titles are ordinary actions that are disabled, so they cannot be chosen; the suffix
    // marks them in the expected list.
    for (auto* action : toolbar->appearanceMenu()->actions())
        items << (action->isSeparator() ? QStringLiteral("|")
                                        : action->text() + (action->isEnabled() ? "" : " (title)"));
    EXPECT_EQ(items, (QStringList{"Appearance (title)", "System", "Light", "Dark", "|",
                                  "Row Spacing (title)", "Automatic", "Compact", "Comfortable"}));
    EXPECT_TRUE(ui::isDark(view->window()->palette()));
    // popup returns at once, whereas exec would block until the menu closed, so the test can
    // inspect and draw the open menu. The menu is a window of its own, which is why its palette is
    // checked apart from the main window's.
    toolbar->appearanceMenu()->popup(
        toolbar->appearanceButton()->mapToGlobal(QPoint(0, toolbar->appearanceButton()->height())));
    settle();
    EXPECT_TRUE(ui::isDark(toolbar->appearanceMenu()->palette())) << "the menu follows the window";
    saveWidget(toolbar->appearanceMenu(), "toolbar_appearance_menu_dark.png");
    toolbar->appearanceMenu()->hide();
    save("toolbar_empty_library_dark.png");

    // The other direction: choosing an item must write the option's stored value, such as "light"
    // for the item "Light", and the check marks, help text and palette must follow.
    menuAction(toolbar->appearanceMenu(), "Light")->trigger();
    // Choosing the checked option again keeps it checked.
    menuAction(toolbar->appearanceMenu(), "Comfortable")->trigger();
    menuAction(toolbar->appearanceMenu(), "Comfortable")->trigger();
    settle();
    EXPECT_EQ(defaults->stringForKey("appearance"), "light");
    EXPECT_EQ(defaults->stringForKey("shareRowDensity"), "comfortable");
    EXPECT_EQ(checked(), (QStringList{"Light", "Comfortable"}));
    EXPECT_EQ(toolbar->appearanceButton()->toolTip(), "Appearance: Light");
    EXPECT_FALSE(ui::isDark(view->window()->palette()));

    // A stored text that is no option's checks nothing and still shows literally in the help.
    defaults->setString("appearance", "<b>sepia</b>");
    // Qt may treat a tool tip as rich text, so the angle brackets have to arrive as entities or
    // the tags would be applied instead of shown. The row spacing keeps its mark, since only the
    // appearance has an unknown value.
    settle();
    EXPECT_EQ(checked(), (QStringList{"Comfortable"}));
    EXPECT_TRUE(
        toolbar->appearanceButton()->toolTip().contains("Appearance: &lt;b&gt;sepia&lt;/b&gt;"))
        << toolbar->appearanceButton()->toolTip().toStdString();
}

// Two import entries with different rules are compared: the menu's "Import…" follows the model's
// active operations, while the empty library's button ignores them. The picker's call counter
// shows which clicks got through, and it keeps rising through the whole test: 0, 1, 2, 3.
TEST_F(ToolbarViewsTest, ImportIsDisabledWhileAShareIsHeldButImportSharesNeverIs) {
    const Share media = saved("Media");
    QAction* import = menuAction(toolbar->moreMenu(), "Import…");
    EXPECT_TRUE(import->isEnabled());
    // Taking the key directly makes the model busy without running an unmount, so the test decides
    // exactly when the operation begins and ends.
    auto lease = model->operationCoordinator->acquire({model->operationKey(media)},
                                                      MountOperationKind::normalUnmount);
    ASSERT_TRUE(lease);
    settle();
    EXPECT_FALSE(model->activeIdentities->empty());
    EXPECT_FALSE(import->isEnabled());
    toolbar->moreMenu()->popup(
        toolbar->moreButton()->mapToGlobal(QPoint(0, toolbar->moreButton()->height())));
    saveWidget(toolbar->moreMenu(), "toolbar_more_menu_busy.png");
    toolbar->moreMenu()->hide();
    import->trigger();
    // QAction ignores trigger while it is disabled, so the count would rise here only if the item
    // had stayed enabled.
    EXPECT_EQ(choices, 0) << "a disabled item runs no picker";
    model->operationCoordinator->release(*lease);
    settle();
    EXPECT_TRUE(import->isEnabled());
    import->trigger();
    EXPECT_EQ(choices, 1) << "the enabled item runs the picker";
    // `chosenFile` is still empty at this point, so the picker ran and reported a cancelled
    // choice.
    EXPECT_FALSE(view->state().editor.value()) << "cancelled";

    // The empty library's "Import Shares…" stays enabled whatever runs.
    run(model->deleteShare(media));
    // With its only share deleted the library is empty, and no lease can make it busy through a
    // share of its own. The active set is therefore filled by hand.
    model->activeIdentities.set({"a share held elsewhere"});
    settle();
    ASSERT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->secondButton()->text(), "Import Shares…");
    EXPECT_TRUE(empty->secondButton()->isEnabled());
    Share share = namedShare("Imported");
    const std::string file = (folder.path() / "export.json").string();
    // A real export is written, since the editor opens only if the preview accepts the file's
    // bytes.
    std::ofstream(file) << PortableLibrary::exportLibrary(LibraryDocument::currentVersion, {share},
                                                          {}, {});
    chosenFile = file;
    empty->secondButton()->click();
    EXPECT_EQ(choices, 2);
    // The chosen file is read in a child process, and previewed once it has been read.
    waitFor([&] { return view->state().editor.value().has_value(); });
    ASSERT_TRUE(view->state().editor.value());
    EXPECT_EQ(view->state().editor.value()->identity(), "import");

    // Cancelling the picker changes nothing.
    view->state().editor.set(std::nullopt);
    // The editor was closed and the file is now cleared, so an editor found after the next click
    // could only come from that click.
    chosenFile.reset();
    empty->secondButton()->click();
    EXPECT_EQ(choices, 3);
    EXPECT_FALSE(view->state().editor.value());
    EXPECT_FALSE(model->notice.value());
}

// Walks one window through the scopes and searches that decide whether this empty state is shown
// and with which words. No share is saved at any point, so visibility depends on the scope and the
// search alone.
TEST_F(ToolbarViewsTest, TheEmptyStateFollowsTheScopeAndOffersItsActions) {
    auto* tableEmpty = view->findChild<ShareEmptyStateView*>();
    ASSERT_NE(tableEmpty, nullptr);
    EXPECT_TRUE(tableEmpty->isAncestorOf(empty)) << "shown by the table's empty view";
    EXPECT_EQ(tableEmpty->currentPage(), "library");
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->titleLabel()->text(), "Your shares, a click away");
    EXPECT_EQ(empty->descriptionLabel()->text(),
              "Save your network shares and connect from here or the system tray.");
    EXPECT_EQ(empty->secondButton()->text(), "Import Shares…");
    save("toolbar_empty_library.png");

    const ShareGroup group = savedGroup("Studio & Co");
    // Selecting the group switches the title, the description and the second button, which now
    // edits the group instead of importing.
    view->state().scope.set(ShareScope::group(group.id));
    settle();
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->titleLabel()->text(), "No shares in this group");
    EXPECT_EQ(empty->descriptionLabel()->text(),
              "Add a share or edit the group to include shares from your library.");
    EXPECT_EQ(empty->secondButton()->text(), "Edit Group…");
    empty->secondButton()->click();
    EXPECT_EQ(view->state().editor.value(), ui::Editor::group(group));
    // Clicked while the group editor is open: the new share editor takes its place, with the group
    // already chosen.
    empty->addShareButton()->click();
    const auto* opened = std::get_if<ui::Editor::ShareCase>(&view->state().editor.value()->value());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->initialGroupIDs, std::set<Uuid>{group.id});
    save("toolbar_empty_group.png");

    // The mounted scope and a search have their own views.
    view->state().scope.set(ShareScope::mounted());
    settle();
    EXPECT_FALSE(empty->isVisible());
    // Back to the whole library, so that from here on the search text is the only thing that
    // differs.
    view->state().scope.set(ShareScope::all());
    view->state().search.set("  \n");
    settle();
    EXPECT_TRUE(empty->isVisible()) << "a search of white space is no search";
    view->state().search.set("x");
    settle();
    EXPECT_FALSE(empty->isVisible());
}

TEST_F(ToolbarViewsTest, TheBottomBarCountsMountedSharesInTheLocalesDigits) {
    // `count` shares, the first `mounted` of them mounted where they ask to be.
    const auto publish = [this](int count, int mounted) {
        std::vector<Share> shares;
        std::vector<MountRecord> records;
        for (int i = 0; i < count; ++i) {
            Share share = namedShare("Share " + std::to_string(i));
            share.shareName = share.mountFolderName = "data-" + std::to_string(i);
            if (i < mounted)
                records.push_back(MountRecord{share.server, share.shareName, share.username,
                                              "/Volumes/" + share.mountFolderName,
                                              "1:" + std::to_string(i)});
            shares.push_back(std::move(share));
        }
        // Both values are set before the single settle, so the label is read only once the shares
        // and their records belong together.
        model->library.set(LibraryDocument(std::move(shares), {}));
        model->mountRecords.set(std::move(records));
        settle();
    };
    publish(5, 2);
    EXPECT_EQ(bottom->summaryLabel()->text(), "2 of 5 shares mounted");
    EXPECT_TRUE(view->detailColumn()->isAncestorOf(bottom));
    EXPECT_FALSE(bottom->progressIndicator()->isVisible());
    EXPECT_FALSE(bottom->cancelButton()->isVisible());

    // The records from publish(5, 2) are still in the model, yet the error takes precedence: the
    // bar shows no count while the status is unknown.
    model->statusError.set("Mount status is unavailable: the table could not be read.");
    settle();
    EXPECT_EQ(bottom->summaryLabel()->text(), "Mount status unavailable");

    model->statusError.set(std::nullopt);
    // German groups thousands with a full stop, so 1234 becomes 1.234. The locale affects just the
    // numbers; the words stay as they are.
    bottom->setLocale(QLocale(QLocale::German, QLocale::Germany));
    publish(1500, 1234);
    EXPECT_EQ(bottom->summaryLabel()->text(), "1.234 of 1.500 shares mounted");
}

TEST_F(ToolbarViewsTest, CancelStopsOnlyTheModelsTrackedOperations) {
    const Share tracked = saved("Tracked");
    const Share other = saved("Reconnecting");
    // Two connections to the model: one key would let only one of them hold it.
    ASSERT_NE(model->operationKey(tracked), model->operationKey(other));
    // The flags are shared pointers because each coroutine keeps its own copy, which stays valid
    // however long the task lives.
    auto trackedEnded = std::make_shared<bool>(false);
    auto otherEnded = std::make_shared<bool>(false);
    model->runOperation(holdShare(model, tracked, trackedEnded));
    // Started outside runOperation, as the reconnection controller starts its attempts.
    const TaskHandle elsewhere = spawn(executor, holdShare(model, other, otherEnded));
    // Both coroutines must have taken their keys before the button is pressed; otherwise the
    // cancel could arrive before there was anything to hold or release.
    waitFor([&] { return model->activeIdentities->size() == 2; });
    EXPECT_TRUE(bottom->progressIndicator()->isVisible());
    ASSERT_TRUE(bottom->cancelButton()->isVisible());
    EXPECT_EQ(bottom->cancelButton()->text(), "Cancel");
    save("toolbar_operation_running.png");

    bottom->cancelButton()->click();
    waitFor([&] { return *trackedEnded; });
    EXPECT_FALSE(*otherEnded);
    EXPECT_FALSE(elsewhere.done());
    // holdShare sets its flag and releases the key without suspending in between, so once the flag
    // is seen the tracked share's key is gone and one remains.
    EXPECT_EQ(model->activeIdentities->size(), 1u);
    EXPECT_TRUE(bottom->progressIndicator()->isVisible()) << "stays until the other ends";
    EXPECT_TRUE(bottom->cancelButton()->isVisible());

    // The second task can be stopped only through its own handle. With it the last key is
    // released, and the progress indicator and the button disappear.
    elsewhere.cancel();
    waitFor([&] { return elsewhere.done(); });
    EXPECT_TRUE(model->activeIdentities->empty());
    EXPECT_FALSE(bottom->progressIndicator()->isVisible());
    EXPECT_FALSE(bottom->cancelButton()->isVisible());
}

}  // namespace
}  // namespace drivlet::testing
