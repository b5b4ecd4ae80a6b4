/*
 * Drives the import sheet with mouse and key events sent to its widgets, then checks the cells,
 * cards, popups and controller state, and in the import tests the library that results. A test
 * writes the library and saves passwords where it needs them, calls startAndLoad and then
 * openSheet, in that order, because the preview is worked out against the library the model holds
 * at that moment. The fixture's pump and settleAll let the model's executor and Qt's events take
 * turns, so results are read only after both have run. DRIVLET_IMPORT_KEYRING decides whether
 * passwords live in memory or in the keyring, and the fixture's password helpers hide the
 * difference from the test bodies. The last two tests open no sheet and check column widths and
 * text fitting by calculation alone.
 */
#include "ui/transfer/qt/import_editor_sheet.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QToolButton>
#include <QWheelEvent>
#include <algorithm>
#include <set>

#include "library/library_document_codec.hpp"
#include "model/model_fixture.hpp"
#include "transfer/import_test_support.hpp"
#include "transfer/portable_import.hpp"
#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/transfer/import_row_presentation.hpp"
#include "ui/transfer/qt/import_cards_view.hpp"
#include "ui/transfer/qt/import_popups.hpp"
#include "ui/transfer/qt/import_table_delegate.hpp"
#include "ui/transfer/qt/import_table_model.hpp"

#if DRIVLET_IMPORT_KEYRING
#include <mutex>

#include "library/keychain_credential_store.hpp"
#include "support/call_log.hpp"
#endif

namespace drivlet::ui {
namespace {

using drivlet::testing::fileGroup;
using drivlet::testing::fileShare;
using drivlet::testing::portableFile;
using Json = json::Json;
using Column = ImportTableModel::Column;

// Input as a user gives it, sent straight to the widget (the offscreen platform has no pointer).
void mouseClick(QWidget* widget, const QPoint& at) {
    // A mouse event carries both the button that changed and the buttons still down afterwards, so
    // the press names the left button twice and the release reports none held. Both events are
    // delivered before the function returns, but work the widget queues in response still needs
    // settleAll.
    const QPointF local(at);
    const QPointF global(widget->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// The event goes to the given widget whether or not it has the keyboard focus. A line edit inserts
// the text argument, so a key without text, such as Escape, types nothing.
void keyClick(QWidget* widget, int key, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
}

// The character's own code stands in for the key code, and the text does the typing: "b" is sent
// as key 0x62, which is not Qt::Key_B (0x42), but with the text "b". Characters are added at the
// cursor, so a field that must be replaced needs selectAll first.
void keyClicks(QWidget* widget, const QString& text) {
    for (const QChar c : text) keyClick(widget, c.unicode(), QString(c));
}

#if DRIVLET_IMPORT_KEYRING
// The passwords in the real Secret Service, with one save failing on request (before it reaches
// the store), and a note of every identifier a save was asked for.
class LiveStoreWithFailure final : public CredentialStore {
  public:
    // Public so that the fixture can write and read passwords directly, without touching the
    // failure countdown or the list of saved identifiers.
    const std::shared_ptr<KeychainCredentialStore> live =
        std::make_shared<KeychainCredentialStore>("local.pondrix.Pondrix.tests");

    // The save after `skip` saves that succeed fails.
    void failSave(int skip) {
        // With skip 1, the next save finds 1 and goes through, leaving 0; the one after finds 0
        // and throws. Calling this again restarts the countdown.
        std::lock_guard lock(mutex_);
        failAfter_ = skip;
    }
    std::vector<Uuid> savedIDs() const {
        std::lock_guard lock(mutex_);
        return saved_;
    }

    bool hasPassword(const Uuid& id) override { return live->hasPassword(id); }
    std::optional<SecretString> password(const Uuid& id) override { return live->password(id); }
    std::optional<SecretString> password(const Uuid& id, CredentialAccessPolicy access) override {
        return live->password(id, access);
    }
    void save(const SecretString& password, const Uuid& id) override {
        {
            // The lock covers the note and the countdown only and is released before the live
            // store is called, so a slow keyring does not block savedIDs or failSave.
            std::lock_guard lock(mutex_);
            // Noted before the failure is considered, so savedIDs also lists a save that threw and
            // stored nothing.
            saved_.push_back(id);
            // The comparison uses the value before the decrement. Clearing the countdown before
            // the throw makes the failure happen once, so a retry reaches the live store.
            if (failAfter_ && (*failAfter_)-- == 0) {
                failAfter_.reset();
                throw drivlet::testing::InjectedFailure("Injected Keychain failure.");
            }
        }
        live->save(password, id);
    }
    void remove(const Uuid& id) override { live->remove(id); }

  private:
    // Mutable because savedIDs is const and still has to lock.
    mutable std::mutex mutex_;
    std::optional<int> failAfter_;
    std::vector<Uuid> saved_;
};
#endif

// Holds one sheet at a time and the helpers that act on it. Helpers that reach into the sheet use
// it without a null check, so openSheet must come first and they must not be called once an import
// has closed and deleted the sheet.
class ImportEditorSheetTest : public drivlet::testing::ModelTest {
  protected:
#if DRIVLET_IMPORT_KEYRING
    // The same model over the same library file, its passwords in the Secret Service.
    ImportEditorSheetTest() {
        // The base class has already built a model, which is dropped before the repository is
        // replaced. The new repository takes the keyring store, which already exists because
        // default member initialisers run before this body.
        model.reset();
        repository = std::make_shared<LibraryRepository>("/nonexistent/library.json", store, held);
        model = AppModel::make(executor, services());
    }
#endif

    // A test may end while a save is still waiting on the held file, so the hold is released and
    // the save gets up to two seconds to finish before the sheet is deleted. The sheet may also
    // delete itself during that wait; the QPointer is then null and the delete does nothing.
    ~ImportEditorSheetTest() override {
        if (sheet) {
            held->letGo();
            pump([&] { return sheet.isNull() || !sheet->controller().saving(); }, 2.0);
            delete sheet.data();
        }
        // Deferred deletions are sent explicitly because no event loop is running that would carry
        // them out, and widgets should be gone before the base class takes the model apart.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Runs both the model's executor and Qt's events until the condition holds.
    bool pump(const std::function<bool()>& condition, double seconds = 5.0) {
        // The condition is tested before the time limit, so one that already holds returns true
        // without running anything. Each turn handles Qt's pending events and then gives the
        // executor a short slice with a condition that is never true. A timeout returns false
        // without failing the test, so callers that depend on the result must assert it.
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > seconds * 1000) return false;
            QCoreApplication::processEvents();
            executor.runUntil([] { return false; }, 0.005);
        }
        return true;
    }
    // Waits on a condition that never holds, so each call costs its full 0.05 seconds. Widgets
    // marked for later deletion are really destroyed at the end, so a pointer to one the sheet may
    // have rebuilt, such as a card, has to be looked up again afterwards.
    void settleAll() {
        pump([] { return false; }, 0.05);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The preview compares the file with the library at this moment, so the model must already be
    // loaded. Showing the sheet gives the table the layout from which click works out its
    // positions.
    void openSheet(const std::string& file) {
        sheet = new ImportEditorSheet(model, PortableLibrary::preview(file, *model->library));
        sheet->show();
        settleAll();
    }

    QTableView* table() const {
        return sheet->table();
    }
    QModelIndex cell(int row, Column column) const {
        return table()->model()->index(row, column);
    }
    // Asks for the display role, which is what the delegate is given to show and not necessarily
    // what an open editor contains.
    QString text(int row, Column column) const {
        return cell(row, column).data().toString();
    }

    // Clicks the cell's centre, or its trailing button (Mount location, Password).
    void click(int row, Column column, bool trailingButton = false) {
        // The cell is scrolled into view before it is measured, because visualRect gives viewport
        // coordinates that depend on the scroll position. The events go to the viewport, since
        // that is the widget in which an item view receives the mouse. The trailing button's place
        // comes from the delegate itself, so the test holds no copy of that layout.
        const QModelIndex index = cell(row, column);
        table()->scrollTo(index);
        const QRect rect = table()->visualRect(index);
        mouseClick(
            table()->viewport(),
            trailingButton
                ? ImportTableDelegate::trailingRect(rect, column, table()->fontMetrics()).center()
                : rect.center());
        settleAll();
    }
    // Gives null when no popup is open and also when the active popup is not a menu, which lets a
    // test check that a click opened nothing.
    QMenu* openMenu() const {
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }
    // Returns the raw action texts, so an ampersand in a name appears doubled, as in "Work &&
    // Play".
    QStringList menuTexts(QMenu* menu) const {
        QStringList texts;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator()) texts << action->text();
        }
        return texts;
    }
    // The title must match the raw action text exactly, doubled ampersands included, and the menu
    // must not be null. A failed assertion leaves only this helper, so the calling test goes on.
    void trigger(QMenu* menu, const QString& title) {
        for (QAction* action : menu->actions()) {
            if (action->text() == title) {
                // Triggering a disabled action does nothing, so without this check the test would
                // fail later and further from the cause.
                ASSERT_TRUE(action->isEnabled()) << title.toStdString();
                // Triggering an action from code does not close its menu as a click would, so it
                // is closed by hand; otherwise the next openMenu could find this one. The loop
                // ends here because settleAll may delete the menu.
                action->trigger();
                menu->close();
                settleAll();
                return;
            }
        }
        FAIL() << "no menu item " << title.toStdString();
    }

    void savePng(const std::string& name) {
        // Beside the test program, inside the build tree.
        const QString folder =
            QCoreApplication::applicationDirPath() + QStringLiteral("/import-sheet-png");
        // mkpath also succeeds when the folder exists. Its result is not looked at, because a
        // missing folder makes the save below fail.
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + QString::fromStdString(name);
        ASSERT_TRUE(sheet->grab().save(path));
    }

    // The passwords, set up and read back through the store the model uses.
    void savePassword(const Uuid& id, const std::string& password) {
#if DRIVLET_IMPORT_KEYRING
        // A direct write bypasses the list kept by the failing store, so the identifier is noted
        // here for storedPasswordCount.
        knownIDs.insert(id);
        store->live->save(SecretString(password), id);
#else
        credentials->passwords[id] = password;
#endif
    }
    // An absent password gives nullopt, which keeps it apart from an empty one that was stored.
    std::optional<std::string> storedPassword(const Uuid& id) {
#if DRIVLET_IMPORT_KEYRING
        const std::optional<SecretString> password = store->live->password(id);
        if (!password) return std::nullopt;
        return password->reveal();
#else
        const auto it = credentials->passwords.find(id);
        if (it == credentials->passwords.end()) return std::nullopt;
        return it->second;
#endif
    }
    // The passwords the store holds. A fresh keyring holds only what this test saved, by hand
    // or through the model.
    std::size_t storedPasswordCount() {
#if DRIVLET_IMPORT_KEYRING
        // The store interface used here has no listing, so the candidates are gathered from the
        // hand-saved identifiers and those the model asked to save. The set counts an identifier
        // found in both once, and the lookup leaves out passwords that were never written or were
        // removed again.
        std::set<Uuid> ids = knownIDs;
        for (const Uuid& id : store->savedIDs()) ids.insert(id);
        return static_cast<std::size_t>(std::count_if(ids.begin(), ids.end(), [&](const Uuid& id) {
            return storedPassword(id).has_value();
        }));
#else
        return credentials->passwords.size();
#endif
    }
    // Counts from this call on: one save succeeds and the next one fails. Passwords set up
    // beforehand do not use up the count.
    void failSecondPasswordSave() {
#if DRIVLET_IMPORT_KEYRING
        store->failSave(1);
#else
        credentials->failNext(drivlet::testing::InMemoryCredentialStore::Call::save, 1, 1);
#endif
    }

    // A guarded pointer because the sheet deletes itself after a successful import; it then turns
    // null, which the tests use as the sign that the import is done.
    QPointer<ImportEditorSheet> sheet;
#if DRIVLET_IMPORT_KEYRING
    std::shared_ptr<LiveStoreWithFailure> store = std::make_shared<LiveStoreWithFailure>();
    std::set<Uuid> knownIDs;
#endif
};

// Shares of the saved library that the file's rows meet.
struct Library {
    // The shares a test writes and the ones it later compares must come from the same instance,
    // since the identifiers are what tie them together.
    Share media = drivlet::testing::makeShare("Media", "nas", "ann");
    Share photos = drivlet::testing::makeShare("Photos", "nas", "ann");
    Share films = drivlet::testing::makeShare("Films", "nas", "ann");
    ShareGroup work{Uuid::random(), "Work & Play", {}};
    Library() {
        // Films sits where the file's Photos share would mount.
        films.mountAtPath = "/Volumes/Photos2";
        // With the mount path of Films above, a file row Photos2 on nas meets two saved shares, so
        // Replace cannot settle on a target by itself. A row Media on nas meets only one, even
        // with another account.
        photos.mountFolderName = "Photos2";
        photos.shareName = "Photos2";
        media.username = "ann";
        work.memberIDs = {media.id};
    }
};

#if !DRIVLET_IMPORT_KEYRING  // the pictures come from the plain run only
// The rows are 0 Media, 1 Photos2, 2 Docs, 3 Guest and 4 R&D <b>. Five rows open as a table, while
// the four of the wheel test further down open as cards, so dropping a row here would break the
// cell clicks. The last name holds an ampersand and a tag to show that names are displayed as
// plain text.
std::string reviewFile() {
    return portableFile(
        3,
        {fileShare("Media", "nas", "bob"),  // one conflict (Media) with another account
         fileShare("Photos2", "nas", "ann", {{"shareName", "Photos2"}}),  // two conflicts
         fileShare("Docs", "nas2", "ann", {{"finderName", "Team Docs"}}),
         fileShare("Guest", "nas3", "guest", {{"connectAs", "guest"}}),
         fileShare("R&D <b>", "nas4", "ann", {{"password", "from-file"}})},
        {fileGroup("Team", {"Docs", "R&D <b>"})});
}

TEST_F(ImportEditorSheetTest, TableCellsAndMenusFollowTheRules) {
    const Library lib;
    writeLibrary({lib.media, lib.films, lib.photos}, {lib.work});
    savePassword(lib.media.id, "saved");
    startAndLoad();
    openSheet(reviewFile());
    ASSERT_EQ(sheet->controller().presentation(), ImportPresentationMode::table);
    EXPECT_EQ(table()->verticalHeader()->defaultSectionSize(), 34);
    // Uses the bare number 7 and not Column::password, so moving the column is noticed even if the
    // enum moves along with it.
    EXPECT_EQ(table()->model()->headerData(7, Qt::Horizontal).toString(), "Password");

    // Skipped rows (both conflicting rows start so) show dash cells and an unchecked box.
    for (Column column :
         {Column::existingShare, Column::mountLocation, Column::groups, Column::password}) {
        EXPECT_EQ(text(0, column), QStringLiteral("\u2014")) << column;
    }
    EXPECT_EQ(cell(0, Column::select).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);

    // A row without conflicts offers Skip and New only.
    click(2, Column::action);
    QMenu* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menuTexts(menu), (QStringList{"Skip", "New"}));
    // Closed so that the next openMenu cannot return this menu in place of the one it expects.
    menu->close();

    // Two conflicts: Replace waits for a target and the Groups menu is off until one is chosen.
    click(1, Column::action);
    menu = openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menuTexts(menu), (QStringList{"Skip", "New", "Replace"}));
    trigger(menu, "Replace");
    EXPECT_EQ(text(1, Column::existingShare), "Choose target");
    // The trigger above closed its own menu, so a null result means that this click opened none.
    click(1, Column::groups);
    EXPECT_EQ(openMenu(), nullptr);
    EXPECT_FALSE(sheet->findChild<QPushButton*>("importButton")->isEnabled());
    click(1, Column::existingShare);
    menu = openMenu();
    ASSERT_NE(menu, nullptr);
    // Library order (Films before Photos), not the row's conflict order.
    EXPECT_EQ(menuTexts(menu), (QStringList{"Choose target", "Films", "Photos"}));
    trigger(menu, "Photos");
    EXPECT_EQ(text(1, Column::existingShare), "Photos");

    // Groups: "Reset to default" only after a choice; names keep their "&".
    click(1, Column::groups);
    menu = openMenu();
    ASSERT_NE(menu, nullptr);
    // Saved groups come first, then the file's, then Ungrouped. The doubled ampersand is how Qt
    // shows a literal one; a single one would be taken as a shortcut mark.
    EXPECT_EQ(menuTexts(menu),
              (QStringList{"Work && Play", "Team", "Ungrouped", "Reset to default"}));
    EXPECT_FALSE(menu->actions().back()->isEnabled());
    trigger(menu, "Ungrouped");
    EXPECT_EQ(text(1, Column::groups), "Ungrouped");
    click(1, Column::groups);
    menu = openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->actions().back()->isEnabled());
    menu->close();

    // Finder name, guest and file-password cells.
    EXPECT_EQ(sheet->controller().review().rowFinderName(sheet->controller().preview(), 2),
              "Team Docs");
    // Its name cell's tooltip says the name cannot be used here; the others' do not.
    EXPECT_TRUE(cell(2, Column::name)
                    .data(Qt::ToolTipRole)
                    .toString()
                    .endsWith(QString::fromUtf8(importVolumeNameUnusable)));
    EXPECT_FALSE(cell(3, Column::name)
                     .data(Qt::ToolTipRole)
                     .toString()
                     .contains(QString::fromUtf8(importVolumeNameUnusable)));
    EXPECT_EQ(text(3, Column::password), "Not needed");
    EXPECT_EQ(cell(3, Column::password).data(Qt::ToolTipRole).toString(),
              "Guest shares connect without a password.");
    // The password cell does not show that the file brings its own password; the tooltip tells the
    // user that leaving the field blank uses it.
    EXPECT_EQ(cell(4, Column::password).data(Qt::ToolTipRole).toString(),
              "Leave blank to use the password included in the file.");
    EXPECT_EQ(text(4, Column::name), "R&D <b>");
    savePng("import-table.png");
}
#endif

// The saved account is ann and the file's is bob, so replacing the share would use ann's password
// for bob, and that needs approval. The rows A to D are there to reach the five that open the
// table.
TEST_F(ImportEditorSheetTest, ReuseReviewApprovesAndUnchecksThroughThePopup) {
    const Library lib;
    writeLibrary({lib.media});
    savePassword(lib.media.id, "saved");
    startAndLoad();
    openSheet(portableFile(3, {fileShare("Media", "nas", "bob"), fileShare("A", "n1"),
                               fileShare("B", "n2"), fileShare("C", "n3"), fileShare("D", "n4")}));
    // A conflicting row starts skipped, so this click includes it as New.
    click(0, Column::select);  // New
    click(0, Column::action);
    // No target is chosen afterwards: with a single conflict, Replace takes Media by itself and
    // the password status goes straight to review.
    trigger(openMenu(), "Replace");
    auto& controller = sheet->controller();
    EXPECT_EQ(presentImportRow(controller.preview(), controller.review(), 0).passwordStatus,
              ImportPasswordStatus::review);
    auto* import = sheet->findChild<QPushButton*>("importButton");
    EXPECT_FALSE(import->isEnabled());

    click(0, Column::password, true);
    ASSERT_EQ(controller.reviewingIndex(), 0u);
    auto* popup = sheet->findChild<ImportReuseReviewPopup*>();
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->findChild<QLabel*>("importReuseFrom")->text(), "From: nas / ann");
    EXPECT_EQ(popup->findChild<QLabel*>("importReuseTo")->text(), "To: nas / bob");
    auto* approve = popup->findChild<QCheckBox*>("importReuseApprove");
    approve->click();
    settleAll();
    EXPECT_TRUE(popup->isVisible());  // the check box keeps it open
    EXPECT_EQ(presentImportRow(controller.preview(), controller.review(), 0).passwordStatus,
              ImportPasswordStatus::approved);
    EXPECT_TRUE(import->isEnabled());
    // The second click withdraws the approval, and the import button has to follow it back to
    // disabled.
    approve->click();
    settleAll();
    EXPECT_EQ(presentImportRow(controller.preview(), controller.review(), 0).passwordStatus,
              ImportPasswordStatus::review);
    EXPECT_FALSE(import->isEnabled());

    // Closing it any other way than Done clears the index too.
    popup->close();
    settleAll();
    EXPECT_EQ(controller.reviewingIndex(), std::nullopt);
}

#if !DRIVLET_IMPORT_KEYRING  // the pictures come from the plain run only
// Follows row 1 through a name edit, a mount path edit and the change to cards, to show that both
// views read the same state by row index.
TEST_F(ImportEditorSheetTest, AnEditInTheTableShowsOnTheCardsAndMountAtFollowsItsIndex) {
    startAndLoad();
    openSheet(portableFile(3, {fileShare("A", "n1"), fileShare("B", "n2"), fileShare("C", "n3"),
                               fileShare("D", "n4"), fileShare("E", "n5")}));
    click(1, Column::name);
    // The editor is a child of the viewport and exists only while the cell is being edited, so it
    // is looked up after the click.
    auto* field = table()->viewport()->findChild<QLineEdit*>("importNameField");
    ASSERT_NE(field, nullptr);
    // Without the selection the typed letters would be added to the existing "B".
    field->selectAll();
    keyClicks(field, "Bee");
    settleAll();
    // Each key changes the model while the editor is open. The text must survive those updates and
    // the cursor must stand after the third letter, and not jump as it would if the field were
    // refilled at every key.
    EXPECT_EQ(field->text(), "Bee");
    EXPECT_EQ(field->cursorPosition(), 3);
    EXPECT_EQ(text(1, Column::name), "Bee");

    click(1, Column::mountLocation, true);
    auto* popup = sheet->findChild<ImportMountAtPopup*>();
    ASSERT_NE(popup, nullptr);
    auto* path = popup->findChild<QLineEdit*>("importMountAtPath");
    keyClicks(path, "/Users/me/B");
    settleAll();
    EXPECT_EQ(text(1, Column::mountLocation), "/Users/me/B");
    EXPECT_EQ(popup->findChild<QLabel*>("importMountAtCurrent")->text(), "Current: /Users/me/B");
    // Default clears the override, so the current location is built from the edited name: Bee
    // gives /Volumes/Bee.
    popup->findChild<QPushButton*>("importMountAtDefault")->click();
    settleAll();
    EXPECT_EQ(path->text(), "");
    EXPECT_EQ(popup->findChild<QLabel*>("importMountAtCurrent")->text(),
              "Current: /Volumes/Bee (Default)");
    // Typed once more because Default emptied the path, and the card checked below has to show a
    // custom one.
    keyClicks(path, "/Users/me/B");
    popup->findChild<QPushButton*>("importMountAtDone")->click();
    settleAll();
    EXPECT_EQ(sheet->controller().editingMountAtIndex(), std::nullopt);

    sheet->findChild<QPushButton*>("importViewCards")->click();
    settleAll();
    ImportCard* card = sheet->cards()->card(1);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->findChild<QLineEdit*>("importCardName")->text(), "Bee");
    EXPECT_EQ(card->findChild<QLabel*>("importCardMountText")->text(), "/Users/me/B");
    EXPECT_EQ(card->findChild<QCheckBox*>("importCardInclude")->text(), "B");  // the file's name
    savePng("import-cards.png");

    // Unchecking a card's box skips the row and hides its name line.
    card->findChild<QCheckBox*>("importCardInclude")->click();
    settleAll();
    // Fetched again because the change may have rebuilt the card, and settleAll destroys what was
    // replaced.
    card = sheet->cards()->card(1);
    EXPECT_EQ(card->findChild<QLineEdit*>("importCardName"), nullptr);
    EXPECT_EQ(sheet->findChild<QLabel*>("importCount")->text(), "4 of 5 shares selected");
}
#endif

#if !DRIVLET_IMPORT_KEYRING  // no password plays a part
// Holding the file keeps the import in the middle of its save, so that Escape and a plain close
// can both be tried while it runs.
TEST_F(ImportEditorSheetTest, EscapeWhileSavingLeavesTheSheetOpen) {
    startAndLoad();
    openSheet(portableFile(3, {fileShare("A", "n1")}));
    held->hold();  // the library read of the apply waits
    sheet->findChild<QPushButton*>("importButton")->click();
    // Waits until the apply has really reached the held file; closing the sheet before that would
    // not test the saving state.
    ASSERT_TRUE(pump([&] { return held->waiting() > 0; }));
    EXPECT_TRUE(sheet->controller().saving());
    keyClick(sheet, Qt::Key_Escape);
    sheet->close();
    settleAll();
    // Checks the guarded pointer before it is used, since a sheet that had closed could already be
    // deleted.
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(sheet->findChild<QPushButton*>("importCancel")->isEnabled());
    held->letGo();
    // Once released, the import finishes and closes the sheet. Either hidden or already deleted
    // counts, as the pump may stop between the two.
    EXPECT_TRUE(pump([&] { return sheet.isNull() || !sheet->isVisible(); }));
    EXPECT_EQ(model->library->shares.size(), 1u);
}
#endif

#if !DRIVLET_IMPORT_KEYRING  // no password plays a part
TEST_F(ImportEditorSheetTest, AFileOfGroupsOnly) {
    startAndLoad();
    openSheet(portableFile(3, {}, {fileGroup("A", {}), fileGroup("B", {})}));
    EXPECT_EQ(sheet->findChild<QLabel*>("importEmptyText")->text(),
              "This file contains 2 empty groups.");
    EXPECT_FALSE(sheet->findChild<QPushButton*>("importViewTable")->isEnabled());
    EXPECT_EQ(sheet->findChild<QLabel*>("importCount")->text(), "0 of 0 shares selected");
    // No share is selected, yet the import stays possible because the groups themselves can be
    // brought in.
    EXPECT_TRUE(sheet->findChild<QPushButton*>("importButton")->isEnabled());
    // The offscreen screen is 800 by 800: the cards sheet takes 720 by 700.
    EXPECT_EQ(sheet->size(), QSize(720, 700));
}
#endif

// From the file's bytes to the library and the password store, through the widgets only; the
// first press fails at the second password write and changes nothing.
TEST_F(ImportEditorSheetTest, AReviewedImportLandsInOneStep) {
    Library lib;
    writeLibrary({lib.media, lib.films, lib.photos}, {lib.work});
    savePassword(lib.media.id, "saved");
    startAndLoad();
    // The rows are 0 Keep, 1 Skipme, 2 Media, 3 Photos2 and 4 Other. Between them they cover a
    // custom group, a skipped row, a replacement with an approved password, a replacement with a
    // chosen target, and a plain new share.
    const std::string bytes = portableFile(
        3,
        {fileShare("Keep", "nas1"), fileShare("Skipme", "nas2"), fileShare("Media", "nas", "bob"),
         fileShare("Photos2", "nas", "ann", {{"shareName", "Photos2"}}),
         fileShare("Other", "nas5")},
        {fileGroup("Team", {"Media", "Keep"})});
    openSheet(bytes);
    auto* import = sheet->findChild<QPushButton*>("importButton");

    // The row has no conflict and so starts included; the click unchecks it.
    click(1, Column::select);  // skip
    click(2, Column::action);
    trigger(openMenu(), "Replace");
    click(2, Column::password, true);
    sheet->findChild<ImportReuseReviewPopup*>()
        ->findChild<QCheckBox*>("importReuseApprove")
        ->click();
    sheet->findChild<ImportReuseReviewPopup*>()
        ->findChild<QPushButton*>("importReuseDone")
        ->click();
    settleAll();
    click(3, Column::action);
    // Unlike Media, this row has two conflicts, so the target has to be chosen in the next step.
    trigger(openMenu(), "Replace");
    click(3, Column::existingShare);
    trigger(openMenu(), "Photos");
    click(3, Column::mountLocation, true);
    keyClicks(sheet->findChild<ImportMountAtPopup*>()->findChild<QLineEdit*>("importMountAtPath"),
              "/Users/me/Photos");
    sheet->findChild<ImportMountAtPopup*>()->findChild<QPushButton*>("importMountAtDone")->click();
    settleAll();
    click(0, Column::groups);
    // Keep already goes to Team through the file. The choice adds the saved group to that default
    // and does not replace it, as the group checks at the end show.
    trigger(openMenu(), "Work && Play");
    for (int row : {0, 4}) {
        click(row, Column::password);
        // findChild returns one match, so this relies on the field of the previous row being gone.
        // The settleAll calls in click and after the typing give it the chance to go.
        auto* field = table()->viewport()->findChild<QLineEdit*>("importPasswordField");
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        keyClicks(field, row == 0 ? "pw-keep" : "pw-other");
        settleAll();
    }
    ASSERT_TRUE(import->isEnabled())
        << sheet->findChild<QLabel*>("importConflict")->text().toStdString();

    // A copy of the stored bytes, so that the failed attempt can be shown to have left the library
    // file exactly as it was.
    const auto before = file->contents;
    // The typed passwords of Keep and Other are the two to be written. One gets in before the
    // other fails, so a correct end state needs the first one removed again, not merely the second
    // one missing.
    failSecondPasswordSave();
    import->click();
    ASSERT_TRUE(pump([&] { return !sheet->controller().saving(); }));
    settleAll();
    auto* error = sheet->findChild<QLabel*>("importError");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), "Import failed. Any attempted keyring changes were restored.");
    EXPECT_TRUE(import->isEnabled());
    EXPECT_EQ(file->contents, before);
    EXPECT_EQ(storedPassword(lib.media.id), "saved");
    // Only the password saved by hand is left, which shows that the one written before the failure
    // was taken back.
    EXPECT_EQ(storedPasswordCount(), 1u);
    // What the user entered outlives the failure, so the second press can go on without any of it
    // being typed again.
    EXPECT_EQ(sheet->controller().preview().rows[3].mountAtPathOverride, "/Users/me/Photos");

    import->click();
    // The injected failure happens only once, so this press goes through. The sheet deletes
    // itself, and import and error must not be used after this point.
    ASSERT_TRUE(pump([&] { return sheet.isNull(); }));
    // Decodes the bytes that were written and compares them with the model, so the file and the
    // memory cannot differ unnoticed.
    const LibraryDocument stored = LibraryDocumentCodec::decode(*file->contents);
    ASSERT_EQ(stored, *model->library);
    std::map<std::string, Share> byName;
    for (const Share& share : stored.shares) byName.emplace(share.name, share);
    ASSERT_EQ(byName.size(), 5u);  // Media, Films, Photos2 (over Photos), Keep, Other
    EXPECT_FALSE(byName.contains("Skipme"));
    // Replacing keeps the saved share's identifier, under which its password is stored; that is
    // why the lookup below still finds "saved".
    EXPECT_EQ(byName.at("Media").id, lib.media.id);
    EXPECT_EQ(byName.at("Media").username, "bob");
    EXPECT_EQ(byName.at("Photos2").id, lib.photos.id);
    EXPECT_EQ(byName.at("Photos2").mountAtPath, "/Users/me/Photos");
    EXPECT_EQ(storedPassword(lib.media.id), "saved");  // the approved reuse
    EXPECT_EQ(storedPassword(byName.at("Keep").id), "pw-keep");
    EXPECT_EQ(storedPassword(byName.at("Other").id), "pw-other");
    // The one saved beforehand plus the two typed ones; Photos2 and Films have none.
    EXPECT_EQ(storedPasswordCount(), 3u);
    std::map<std::string, std::vector<Uuid>> groups;
    for (const ShareGroup& group : stored.groups) groups[group.name] = group.memberIDs;
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups.at("Team"),
              (std::vector<Uuid>{lib.media.id, byName.at("Keep").id}));  // file order
    // Media follows the file's groups (Preserve groups is on), so it leaves its saved group;
    // Keep joins it by its custom destinations.
    EXPECT_EQ(groups.at("Work & Play"), (std::vector<Uuid>{byName.at("Keep").id}));
}

#if !DRIVLET_IMPORT_KEYRING  // no password plays a part
TEST_F(ImportEditorSheetTest, CardsShowTheLinesOfTheirAction) {
    const Library lib;
    writeLibrary({lib.media, lib.films, lib.photos}, {lib.work});
    startAndLoad();
    openSheet(portableFile(3, {fileShare("Photos2", "nas", "ann", {{"shareName", "Photos2"}}),
                               fileShare("Docs", "nas2", "ann", {{"finderName", "Team Docs"}}),
                               fileShare("Plain", "nas3")}));
    ASSERT_EQ(sheet->controller().presentation(), ImportPresentationMode::cards);
    // Looks the card up by index at each call, since cards can be rebuilt between checks. A
    // missing label gives "(none)", which keeps it apart from a label that is present but empty.
    const auto cardText = [&](std::size_t index, const char* name) {
        auto* label = sheet->cards()->card(index)->findChild<QLabel*>(name);
        return label != nullptr ? label->text() : QStringLiteral("(none)");
    };
    const auto labels = [&](std::size_t index) {
        QStringList texts;
        for (auto* label : sheet->cards()->card(index)->findChildren<QLabel*>()) {
            // Asks whether the label would show if its card did, so a card scrolled out of view
            // still reports its lines while labels hidden on purpose are left out.
            if (label->isVisibleTo(sheet->cards()->card(index))) texts << label->text();
        }
        return texts;
    };

    // A skipped row with two conflicts: Replace is offered, both saved shares named, no lines
    // of an included row, a dash for its password.
    auto* action = sheet->cards()->card(0)->findChild<QComboBox*>("importCardAction");
    // Skip, New and Replace make three, so Replace has index 2. The Docs card below has no
    // conflict and offers two.
    ASSERT_EQ(action->count(), 3);
    EXPECT_EQ(action->itemText(2), "Replace");
    EXPECT_EQ(cardText(0, "importCardConflicts"), "Conflicts with Films, Photos");
    EXPECT_TRUE(labels(0).contains(QStringLiteral("\u2014")));
    EXPECT_FALSE(labels(0).contains("Mount location"));
    EXPECT_EQ(sheet->cards()->card(1)->findChild<QComboBox*>("importCardAction")->count(), 2);
    EXPECT_TRUE(labels(1).contains("Volume name: Team Docs"));
    // Said before the import: this system cannot use the name, and the share will not mount
    // with it.
    EXPECT_EQ(cardText(1, "importCardVolumeNameUnusable"),
              QString::fromUtf8(importVolumeNameUnusable));
    EXPECT_EQ(cardText(2, "importCardVolumeNameUnusable"), "(none)");
    for (const char* appearance : {"light", "dark"}) {
        ui::applyAppearance(sheet, appearance);
        settleAll();
        savePng(std::string("import-cards-volume-name-") + appearance + ".png");
    }
    // Back to the light appearance, so the rest of the test does not run in the dark one left by
    // the loop.
    ui::applyAppearance(sheet, "light");
    EXPECT_EQ(cardText(2, "importCardConflicts"), "(none)");

    // Choosing Replace adds the Replace line with "Choose target" first.
    action->setCurrentIndex(2);
    // Setting the index from code does not emit activated, which a combo box sends only for a
    // choice by the user, so the test sends it itself.
    Q_EMIT action->activated(2);
    settleAll();
    auto* target = sheet->cards()->card(0)->findChild<QComboBox*>("importCardTarget");
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->itemText(0), "Choose target");
    EXPECT_FALSE(sheet->cards()->card(0)->findChild<QToolButton*>("importCardGroups")->isEnabled());

    // A saved share deleted elsewhere leaves the conflicts line.
    model->library.set(LibraryDocument({lib.media, lib.photos}, {lib.work}));
    settleAll();
    EXPECT_EQ(cardText(0, "importCardConflicts"), "Conflicts with Photos");
    model->library.set(LibraryDocument({lib.media}, {lib.work}));
    settleAll();
    EXPECT_EQ(cardText(0, "importCardConflicts"), "Conflicts with ");
}

// The wheel over a card's unfocused action scrolls the cards and leaves the action as it was.
TEST_F(ImportEditorSheetTest, TheWheelOverACardsActionScrollsTheCards) {
    startAndLoad();
    openSheet(portableFile(3, {fileShare("A", "n1"), fileShare("B", "n2"), fileShare("C", "n3"),
                               fileShare("D", "n4")}));
    ASSERT_EQ(sheet->controller().presentation(), ImportPresentationMode::cards);
    QScrollBar* bar = sheet->cards()->verticalScrollBar();
    ASSERT_EQ(bar->value(), 0);
    auto* action = sheet->cards()->card(0)->findChild<QComboBox*>("importCardAction");
    ASSERT_NE(action, nullptr);
    ASSERT_FALSE(action->hasFocus());
    // Reads the action from the controller and not from the combo box, because the box may no
    // longer exist when the second reading is made.
    const auto firstAction = [&] {
        return presentImportRow(sheet->controller().preview(), sheet->controller().review(), 0)
            .actionWord;
    };
    const std::string chosen = firstAction();
    const int shown = action->currentIndex();
    const QPointF at(action->width() / 2.0, action->height() / 2.0);
    // An angle of -120 is one ordinary wheel notch downwards. The event is sent to the combo box;
    // if the box ignores it, Qt passes it on to the parents until the scrolling view takes it.
    QWheelEvent wheel(at, action->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(action, &wheel);
    // Before the event loop runs: the card scrolled away is deleted on it.
    EXPECT_EQ(action->currentIndex(), shown);
    EXPECT_GT(bar->value(), 0) << "the cards scrolled";
    // The card may be destroyed in this call, so action is not used beyond it.
    settleAll();
    EXPECT_EQ(firstAction(), chosen);
}
#endif

// The columns share the table's width: the name and the mount location take what is left over
// between them, and a table narrower than the columns' own widths shrinks every column alike, so
// the password column still ends inside it.
TEST(ImportColumnWidthsTest, TheColumnsShareTheTablesWidth) {
    const auto sum = [](const std::vector<int>& widths) {
        int total = 0;
        for (const int width : widths) total += width;
        return total;
    };
    const QFontMetrics metrics(QApplication::font());
    // The widths depend on the font, so the cases are set relative to the sum of the columns' own
    // widths and not to fixed totals.
    int own = 0;
    for (int column = 0; column < ImportTableModel::columnCount_; ++column)
        own += importColumnWidth(column, metrics);
    // With 339 pixels to spare, the name gets 170 and the mount location 169, the odd pixel going
    // to the name: 160 becomes 330 and 155 becomes 324. With nothing to spare both keep their own
    // widths. For the narrower table and the fixed 760, only the general rules in the loop are
    // checked.
    const struct {
        int available;
        int name;  // -1: not checked
        int mountLocation;
    } cases[] = {
        {own + 339, 160 + 170, 155 + 169}, {own, 160, 155}, {own - 62, -1, -1}, {760, -1, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.available);
        const std::vector<int> widths = importColumnWidths(c.available, metrics);
        // An assertion, because the checks below index into the vector.
        ASSERT_EQ(widths.size(), static_cast<std::size_t>(ImportTableModel::columnCount_));
        EXPECT_EQ(sum(widths), c.available);
        if (c.name >= 0) {
            EXPECT_EQ(widths[Column::name], c.name);
            EXPECT_EQ(widths[Column::mountLocation], c.mountLocation);
        }
        for (int column = 0; column < ImportTableModel::columnCount_; ++column) {
            // Shrinking has a floor: a column keeps at least 42 pixels even in the table that is
            // 62 too narrow, while the sum must still match exactly.
            EXPECT_GE(widths[column], 42) << column;
            // Only these two columns may grow past their own widths; the others can keep theirs or
            // shrink.
            const bool takesTheRest = column == Column::name || column == Column::mountLocation;
            EXPECT_LE(widths[column],
                      takesTheRest ? c.available : importColumnWidth(column, metrics))
                << column;
        }
    }
}

// A mount destination too long for its cell: the remark after the path stays whole and the
// path gives way; a text without a remark, or a cell too narrow for the remark, is cut at its end.
TEST(ImportDestinationTextTest, ThePathGivesWayBeforeItsRemark) {
    const QFontMetrics metrics(QApplication::font());
    const QString remark = QStringLiteral(" (Default)");
    const QString longPath = QStringLiteral("/Volumes/The shares of the whole design studio");
    const struct {
        const char* name;
        QString text;
        int width;
        bool keepsRemark;
    } cases[] = {
        {"fits", QStringLiteral("/Volumes/Media (Default)"), 400, true},
        {"a long path before its remark", longPath + remark, 200, true},
        {"a path that ends in a bracket of its own", QStringLiteral("/srv/shares/archive(2023)"),
         60, false},
        {"no remark", longPath, 200, false},
        {"no room for the remark", longPath + remark, metrics.horizontalAdvance(remark), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString fitted = ImportTableDelegate::fittedDestination(c.text, metrics, c.width);
        EXPECT_LE(metrics.horizontalAdvance(fitted), c.width) << fitted.toStdString();
        // A text that fits must come back unchanged; the remaining checks concern shortened texts
        // only.
        if (metrics.horizontalAdvance(c.text) <= c.width) {
            EXPECT_EQ(fitted, c.text);
            continue;
        }
        // U+2026 is the single ellipsis character, not three full stops.
        EXPECT_TRUE(fitted.contains(QChar(0x2026))) << fitted.toStdString();
        EXPECT_EQ(fitted.endsWith(remark), c.keepsRemark) << fitted.toStdString();
        // The beginning of the path and the whole remark both survive, so the cut has to lie
        // between them.
        if (c.keepsRemark) EXPECT_TRUE(fitted.startsWith(QStringLiteral("/Volumes/The")));
    }
}

}  // namespace
}  // namespace drivlet::ui
