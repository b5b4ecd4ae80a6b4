/*
 * Drives the real window through its sheets and alerts, checking which dialog is up, what closing
 * it writes back and which unmount calls the recorded volumes receive. Each test prepares volumes
 * or helper state where it needs them, calls start with the library and then openWindow. From
 * there it either sets observable values on the model or the window's state, or clicks buttons and
 * menu items. Dialogs come and go while events run, so tests wait with waitForKind before reading
 * shown(), and wait for nullopt after a close. The last two tests also save pictures under
 * DRIVLET_BINARY_DIR.
 */
#include "ui/sheets/qt/window_presenter.hpp"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <fstream>
#include <sstream>

#include "ui/share/qt/share_editor_sheet.hpp"
#include "ui/share/qt/share_inspector.hpp"
#include "ui/sheets/qt/busy_share_sheet.hpp"
#include "ui/sheets/qt/presenter_fixture.hpp"
#include "ui/table/qt/share_table_view.hpp"
#include "ui/toolbar/import_picker.hpp"
#include "ui/transfer/qt/export_editor_sheet.hpp"
#include "ui/transfer/qt/group_editor_sheet.hpp"
#include "ui/transfer/qt/import_editor_sheet.hpp"

namespace drivlet::ui {
namespace {

using Kind = PresentationKind;
using Outcome = testing::RecordingVolumes::Outcome;
using testing::shareAt;

// Keeps the labels' order, so comparing the result with an expected list checks number and order
// as well as wording.
QStringList texts(const std::vector<QLabel*>& labels) {
    QStringList result;
    for (QLabel* label : labels) result << label->text();
    return result;
}

// Copies the whole stream buffer, line breaks included. A file that cannot be opened gives an
// empty string.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the first item whose text matches exactly, including the single "…" character. A missing
// item is a non-fatal failure, so the caller carries on and then fails at its own wait.
void trigger(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            action->trigger();
            return;
        }
    }
    ADD_FAILURE() << "no menu item " << text.toStdString();
}

// Adds nothing to the shared fixture; it gives the tests outside the busy flow their own suite
// name.
class Presentations : public testing::PresenterTest {};

// Brings the model to the point where an unmount has failed as busy and the busy sheet is up,
// which is where most of these tests begin.
class BusyFlow : public testing::PresenterTest {
  protected:
    // One share with its volume mounted, unmounted once with the volume in use.
    void startBusy(int busyUnmounts = 1) {
        volumes->setTable({volume});
        start({photos});
        openWindow();
        // One busy answer is queued for each unmount the test will make: startBusy(2) queues two,
        // the first used up by the call below and the second by a later unmountAgain.
        volumes->script(volume.path, std::vector<Outcome>(busyUnmounts, Outcome::busy));
        unmountAgain();
    }
    // The fatal assertion leaves only this helper, not the test that called it.
    void unmountAgain() {
        model->unmountShares({photos});
        ASSERT_TRUE(waitForKind(Kind::busy));
    }
    // Looked up at each use instead of being kept, because the flow closes the sheet and may bring
    // up another one.
    BusyShareSheet* sheet() const { return shown<BusyShareSheet>(); }

    Share photos = shareAt("Photos");
    // Must stay below photos: members are initialised in declaration order, and this one reads it.
    MountRecord volume = testing::recordOf(photos, "5:1");
};

// Two rounds show that coming back from the inspector leaves the flow ready to go there again. The
// request must survive both rounds under one id, and Escape at the end must release it without
// forcing anything.
TEST_F(BusyFlow, ShowAppsHidesTheSheetOpensTheAppsAndComesBackTwiceThenEscapeKeepsMounted) {
    // Created before any dialog opens. Its last entry is the dialog shown most recently, together
    // with the other dialogs visible at that moment.
    testing::ShowWatcher watcher;
    startBusy();
    // A failed wait inside startBusy does not stop this test, so the sheet is checked before it is
    // dereferenced.
    ASSERT_TRUE(sheet());
    EXPECT_EQ(texts(sheet()->pathLabels()), QStringList{QString::fromStdString(volume.path)});
    // The id is remembered to tell the original request from one raised by a new unmount. Both
    // model values must hold that same request.
    const Uuid request = model->busyRequest.value()->id;
    EXPECT_EQ(model->forceRequest.value()->id, request);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(sheet()->showAppsButton()->isEnabled());
        sheet()->showAppsButton()->click();
        ASSERT_TRUE(waitForKind(Kind::inspector));
        auto* inspector = shown<ShareInspector>();
        ASSERT_TRUE(inspector);
        EXPECT_EQ(inspector->model()->section.value(), ShareInspectorModel::Section::apps);
        // Calling back() on an empty vector is undefined, so this has to be a fatal check.
        ASSERT_FALSE(watcher.shown.empty());
        EXPECT_EQ(watcher.shown.back().name.toStdString(), "drivlet::ShareInspector");
        // Nothing else visible at the moment of showing means the busy sheet had gone before the
        // inspector appeared, not just by the time the test looked.
        EXPECT_TRUE(watcher.shown.back().alsoVisible.isEmpty())
            << watcher.shown.back().alsoVisible.join(",").toStdString();
        EXPECT_TRUE(model->forceRequest.value()) << "held while the apps are inspected";

        button(inspector, "done")->click();
        ASSERT_TRUE(waitForKind(Kind::busy));
        // The same id shows that the sheet came back for the held request and not for a second
        // failed unmount.
        EXPECT_EQ(model->busyRequest.value()->id, request);
        EXPECT_EQ(texts(sheet()->pathLabels()), QStringList{QString::fromStdString(volume.path)});
        EXPECT_TRUE(watcher.shown.back().alsoVisible.isEmpty());
    }

    QTest::keyClick(sheet(), Qt::Key_Escape);
    ASSERT_TRUE(waitForKind(std::nullopt));
    // Waited for separately, since the release may follow after the dialog has disappeared.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model->forceRequest.value(); }, 2000));
    EXPECT_FALSE(model->busyRequest.value());
    EXPECT_FALSE(model->showForceConfirmation.value());
    EXPECT_EQ(visibleDialogs(), 0);
    // Just the unmount made by startBusy: neither the trips to the inspector nor Escape retried or
    // forced anything.
    EXPECT_EQ(volumes->calls(), std::vector<std::string>{"unmount " + volume.path});
}

// Goes through the confirmation twice, once for each answer. Both must leave the force request and
// the confirmation flag cleared, but only the second may reach the volume with a force.
TEST_F(BusyFlow, TheConfirmationFollowsTheClosedSheetAndItsButtonsDecide) {
    testing::ShowWatcher watcher;
    // Two busy answers, because the volume is still mounted after the first pass and has to be
    // found busy again.
    startBusy(2);
    const std::string message =
        "Files are still in use on " + volume.path + ". Force unmounting can lose unsaved changes.";

    // "Keep Mounted" releases the request; nothing is forced.
    sheet()->forceUnmountButton()->click();
    ASSERT_TRUE(waitForKind(Kind::forceConfirmation));
    auto* box = shown<QMessageBox>();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), "Force unmount busy shares?");
    EXPECT_EQ(box->informativeText().toStdString(), message);
    EXPECT_TRUE(watcher.shown.back().alsoVisible.isEmpty());
    button(box, "keepMountedButton")->click();
    ASSERT_TRUE(waitForKind(std::nullopt));
    EXPECT_FALSE(model->forceRequest.value());
    EXPECT_FALSE(model->showForceConfirmation.value());

    // A new unmount, and "Force Unmount" this time: the model force-unmounts the volume.
    unmountAgain();
    sheet()->forceUnmountButton()->click();
    ASSERT_TRUE(waitForKind(Kind::forceConfirmation));
    EXPECT_EQ(watcher.shown.back().name, "forceConfirmation");
    EXPECT_TRUE(watcher.shown.back().alsoVisible.isEmpty());
    button(shown(), "forceUnmountButton")->click();
    // The third call is the forced one: two plain unmounts came before it, one for each pass.
    ASSERT_TRUE(QTest::qWaitFor([&] { return volumes->calls().size() == 3; }, 5000));
    EXPECT_EQ(volumes->calls(),
              (std::vector<std::string>{"unmount " + volume.path, "unmount " + volume.path,
                                        "force " + volume.path}));
    EXPECT_TRUE(waitForKind(std::nullopt));
    EXPECT_FALSE(model->forceRequest.value());
    EXPECT_FALSE(model->showForceConfirmation.value());
}

// The first unmount is asked for as Alpha, Zeta, while the library holds Zeta, Alpha. The two
// orders differ on purpose: the recorded calls run Alpha, Zeta for the request and then Zeta,
// Alpha for the retry, so a retry that reused the request's order would fail.
TEST_F(BusyFlow, RetryUnmountsEveryClaimantInLibraryOrder) {
    const Share zeta = shareAt("Zeta");
    const Share alpha = shareAt("Alpha");
    const MountRecord zetaVolume = testing::recordOf(zeta, "5:2");
    const MountRecord alphaVolume = testing::recordOf(alpha, "5:3");
    volumes->setTable({zetaVolume, alphaVolume});
    start({zeta, alpha});
    openWindow();
    // Each volume is busy only once, so the retry meets no queued busy answer and the flow can
    // end.
    volumes->script(zetaVolume.path, {Outcome::busy});
    volumes->script(alphaVolume.path, {Outcome::busy});
    model->unmountShares({alpha, zeta});
    ASSERT_TRUE(waitForKind(Kind::busy));
    // Both failures are gathered into one sheet with a path for each volume.
    EXPECT_EQ(sheet()->pathLabels().size(), 2u);

    sheet()->retryButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return volumes->calls().size() == 4; }, 5000));
    EXPECT_EQ(volumes->calls(), (std::vector<std::string>{
                                    "unmount " + alphaVolume.path, "unmount " + zetaVolume.path,
                                    "unmount " + zetaVolume.path, "unmount " + alphaVolume.path}));
    // No dialog is up while the retry is still running either, so the tasks must drain before an
    // absent sheet proves that the flow is over.
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->operationTasks.empty(); }, 5000));
    EXPECT_TRUE(waitForKind(std::nullopt));
    EXPECT_FALSE(model->forceRequest.value());
}

// Raises the sheet by setting the model's values directly, as no unmount is needed to get a record
// without a username.
TEST_F(BusyFlow, AVolumeWithoutAUserCannotShowApps) {
    start({photos});
    openWindow();
    MountRecord anonymous = volume;
    anonymous.username.reset();
    const ForceUnmountRequest request{Uuid::random(), {anonymous}};
    // Both values get the same request, as after a real busy unmount. The force request goes first
    // so that it is already held when the sheet comes up.
    model->forceRequest.set(request);
    model->busyRequest.set(request);
    ASSERT_TRUE(waitForKind(Kind::busy));
    EXPECT_FALSE(sheet()->showAppsButton()->isEnabled());
    EXPECT_EQ(sheet()->showAppsButton()->toolTip(), "Show apps using this share");
    // In Qt the default button answers Return, and an autoDefault button becomes the default while
    // it has focus. The disabled button must not be the first, nor Keep Mounted the second.
    EXPECT_FALSE(sheet()->showAppsButton()->isDefault());
    EXPECT_FALSE(sheet()->keepMountedButton()->autoDefault());
    sheet()->keepMountedButton()->click();
    ASSERT_TRUE(waitForKind(std::nullopt));
    EXPECT_FALSE(model->forceRequest.value());
}

// --- The delete alert --------------------------------------------------------------------------

TEST_F(Presentations, DeleteAlertQuotesTheNameAsPlainTextAndDeletesOnlyOnDelete) {
    // Quotes, a tag and an ampersand: as rich text the name would lose its tags and show a bold
    // "R&D". The share and folder names are then set to plain values, leaving only the display
    // name odd.
    Share odd = shareAt("Say \"hi\" <b>R&D</b>");
    odd.shareName = "odd-data";
    odd.mountFolderName = "Odd";
    const Share kept = shareAt("Kept");
    ShareGroup team;
    team.id = Uuid::random();
    team.name = "Team";
    team.memberIDs = {kept.id};
    start({odd, kept}, {team});
    // Makes sure the odd name got into the library at all; if it did not, the model's notice is
    // printed as the reason.
    ASSERT_EQ(model->library->shares.size(), 2u) << model->notice.value().value_or("");
    openWindow();

    view->state().deletion.set(Deletion::share(odd));
    ASSERT_TRUE(waitForKind(Kind::deletion));
    auto* box = shown<QMessageBox>();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text().toStdString(), "Delete “Say \"hi\" <b>R&D</b>”?");
    // QMessageBox defaults to AutoText, which would read the tag in the name as formatting.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->informativeText(),
              "This removes the saved share and its password. Any mounted volume stays connected.");
    button(box, "cancelButton")->click();
    ASSERT_TRUE(waitForKind(std::nullopt));
    EXPECT_FALSE(view->state().deletion.value());
    // Gives a deletion started by mistake time to take effect before the shares are counted.
    settle();
    EXPECT_EQ(model->library->shares.size(), 2u);

    view->state().deletion.set(Deletion::share(odd));
    ASSERT_TRUE(waitForKind(Kind::deletion));
    button(shown(), "deleteButton")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->library->shares.size() == 1; }, 5000));
    // The id must be gone from the saved library too, not just from the model in memory.
    EXPECT_EQ(fileText(libraryURL).find(odd.id.text()), std::string::npos);
    EXPECT_FALSE(view->state().deletion.value());

    view->state().deletion.set(Deletion::group(team));
    ASSERT_TRUE(waitForKind(Kind::deletion));
    EXPECT_EQ(shown<QMessageBox>()->text().toStdString(), "Delete “Team”?");
    EXPECT_EQ(shown<QMessageBox>()->informativeText(), "Its shares will remain in your library.");
    button(shown(), "deleteButton")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->library->groups.empty(); }, 5000));
    // The group's only member was Kept, which has to outlive its group.
    EXPECT_EQ(model->library->shares.size(), 1u);
    EXPECT_TRUE(waitForKind(std::nullopt));
}

// --- Editor identity and the helper guidance ----------------------------------------------------

TEST_F(Presentations, ANewEditorIdentityReplacesTheSheetTheSameOneKeepsIt) {
    const Share a = shareAt("Alpha");
    const Share b = shareAt("Beta");
    start({a, b});
    openWindow();
    // Collects each write to the editor state as an identity or "none", so that a close step run
    // during a replacement would show up as an extra "none".
    std::vector<std::string> editorWrites;
    const Connection watch = view->state().editor.subscribe(
        [&](const auto& value) { editorWrites.push_back(value ? value->identity() : "none"); });

    view->state().editor.set(Editor::share(a, false, std::nullopt));
    ASSERT_TRUE(waitForKind(Kind::editor));
    // A QPointer turns null when its dialog is deleted. The replaced sheet may be deleted or
    // merely hidden, and the check further down accepts both.
    QPointer<QDialog> first = shown<ShareEditorSheet>();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->findChild<QLineEdit*>("name")->text(), "Alpha");

    view->state().editor.set(Editor::share(b, false, std::nullopt));
    // The kind is editor before and after the replacement, so only a different dialog pointer
    // shows that it happened.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown() && shown() != first.data(); }, 5000));
    auto* second = shown<ShareEditorSheet>();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->findChild<QLineEdit*>("name")->text(), "Beta");
    EXPECT_TRUE(!first || !first->isVisible());
    EXPECT_EQ(visibleDialogs(), 1);

    // The same identity with other details keeps the open sheet as it is.
    second->findChild<QLineEdit*>("name")->setText("Typed");
    view->state().editor.set(Editor::share(b, true, std::set<Uuid>{}));
    settle();
    EXPECT_EQ(shown(), second);
    EXPECT_EQ(second->findChild<QLineEdit*>("name")->text(), "Typed");

    // The replacement ran no close step: only the writes made here and the user's close.
    QTest::keyClick(second, Qt::Key_Escape);
    ASSERT_TRUE(waitForKind(std::nullopt));
    EXPECT_EQ(editorWrites,
              (std::vector<std::string>{"share-" + a.id.text(), "share-" + b.id.text(),
                                        "share-" + b.id.text(), "none"}));
}

TEST_F(Presentations, GuidanceWaitsForAnOpenEditorAndAnEditorHidesItWithoutEndingIt) {
    const Share a = shareAt("Alpha");
    start({a});
    openWindow();
    EXPECT_TRUE(waitForKind(std::nullopt, 100));

    // Due while an editor is open: it waits.
    view->state().editor.set(Editor::share(a, false, std::nullopt));
    ASSERT_TRUE(waitForKind(Kind::editor));
    // The helper behind the model and the model's own value are changed together, so a later query
    // of the helper cannot contradict the value.
    helper->current = MountFolderHelperState::disabled;
    model->mountFolderHelper->state.set(MountFolderHelperState::disabled);
    settle();
    EXPECT_EQ(shownKind(), Kind::editor);
    EXPECT_EQ(visibleDialogs(), 1);
    QTest::keyClick(shown(), Qt::Key_Escape);
    ASSERT_TRUE(waitForKind(Kind::guidance));

    // An editor opened over it hides it for the editor's time only.
    view->state().editor.set(Editor::share(a, false, std::nullopt));
    ASSERT_TRUE(waitForKind(Kind::editor));
    EXPECT_EQ(visibleDialogs(), 1);
    // Only the user's own dismissal may set this flag; setting it here would keep the guidance
    // from returning after the editor closes.
    EXPECT_FALSE(view->state().guidanceHiddenThisSession.value());
    QTest::keyClick(shown(), Qt::Key_Escape);
    ASSERT_TRUE(waitForKind(Kind::guidance));
    EXPECT_TRUE(shown()->findChild<QWidget*>("mountFolderHelperGuidance"));
}

TEST_F(Presentations, GuidanceClosedWithEscapeStaysAwayForTheWindowNotForANewOne) {
    const Share a = shareAt("Alpha");
    helper->current = MountFolderHelperState::disabled;
    start({a});
    openWindow();
    ASSERT_TRUE(waitForKind(Kind::guidance));

    QTest::keyClick(shown(), Qt::Key_Escape);
    ASSERT_TRUE(waitForKind(std::nullopt));
    EXPECT_TRUE(view->state().guidanceHiddenThisSession.value());
    // Closing an editor is a moment at which waiting guidance would appear, so it tests that the
    // dismissal still holds.
    view->state().editor.set(Editor::share(a, false, std::nullopt));
    ASSERT_TRUE(waitForKind(Kind::editor));
    QTest::keyClick(shown(), Qt::Key_Escape);
    ASSERT_TRUE(waitForKind(std::nullopt));
    settle();
    EXPECT_EQ(shownKind(), std::nullopt);
    // The model still wants the guidance shown, so it is the window's flag alone that holds it
    // back.
    EXPECT_TRUE(model->mountFolderHelper->showsGuidance()) << "still due";

    closeWindow();
    // The dismissal lives in the window's state, so a new window starts without it while the model
    // stays the same.
    openWindow();
    ASSERT_TRUE(waitForKind(Kind::guidance));

    // "Not Now" ends it too.
    button(shown(), "guidanceNotNow")->click();
    ASSERT_TRUE(waitForKind(std::nullopt));
    EXPECT_TRUE(view->state().guidanceHiddenThisSession.value());
}

// --- The window's own entry points open the real sheets -----------------------------------------

TEST_F(Presentations, TheWindowsEntryPointsOpenTheirSheets) {
    const Share a = shareAt("Alpha");
    ShareGroup team;
    team.id = Uuid::random();
    team.name = "Team";
    team.memberIDs = {a.id};
    start({a}, {team});
    openWindow();
    auto* table = view->findChild<ShareTableView*>();
    ASSERT_TRUE(table);

    // Leaves no dialog behind for the next case. Its assertion returns from the lambda only.
    const auto closeShown = [&] {
        QTest::keyClick(shown(), Qt::Key_Escape);
        ASSERT_TRUE(waitForKind(std::nullopt));
    };
    // One way in: act opens the dialog, kind is what the presenter should report, and dialogClass
    // is the full class name, namespace included, as Qt's meta-object gives it.
    struct Case {
        const char* name;
        std::function<void()> act;
        Kind kind;
        const char* dialogClass;
    };
    const std::vector<Case> cases = {
        {"row Edit…", [&] { trigger(table->makeShareRowMenu(a, view), "Edit…"); }, Kind::editor,
         "drivlet::ShareEditorSheet"},
        {"row Duplicate…", [&] { trigger(table->makeShareRowMenu(a, view), "Duplicate…"); },
         Kind::editor, "drivlet::ShareEditorSheet"},
        {"row Info…", [&] { trigger(table->makeShareRowMenu(a, view), "Info…"); }, Kind::inspector,
         "drivlet::ShareInspector"},
        {"row Delete…", [&] { trigger(table->makeShareRowMenu(a, view), "Delete…"); },
         Kind::deletion, "QMessageBox"},
        {"sidebar add group", [&] { sidebar->addGroupButton()->click(); }, Kind::editor,
         "drivlet::ui::GroupEditorSheet"},
        {"group Edit…", [&] { trigger(sidebar->makeGroupMenu(team.id, view), "Edit…"); },
         Kind::editor, "drivlet::ui::GroupEditorSheet"},
        {"group Delete…", [&] { trigger(sidebar->makeGroupMenu(team.id, view), "Delete…"); },
         Kind::deletion, "QMessageBox"},
        {"import picker",
         [&] {
             // The path comes from a lambda in place of a file dialog, so the import runs without
             // the user choosing anything.
             const std::string path = std::string(DRIVLET_FIXTURES) + "/portable/version3.json";
             EXPECT_TRUE(importLibrary([&] { return path; }, model, view->sharedState(), executor));
         },
         Kind::editor, "drivlet::ui::ImportEditorSheet"},
        {"export", [&] { view->state().editor.set(Editor::exportLibrary()); }, Kind::editor,
         "drivlet::ui::ExportEditorSheet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        ASSERT_TRUE(waitForKind(c.kind));
        // Share, group, import and export sheets all report the editor kind; the class name tells
        // them apart.
        EXPECT_STREQ(shown()->metaObject()->className(), c.dialogClass);
        EXPECT_TRUE(shown()->isModal());
        // isModal is also true for application modality; this narrows it to a dialog that blocks
        // its own window.
        EXPECT_EQ(shown()->windowModality(), Qt::WindowModal);
        closeShown();
    }
    // Each case was closed with Escape, which must have cleared the value that opened it.
    EXPECT_FALSE(view->state().editor.value());
    EXPECT_FALSE(view->state().inspector.value());
    EXPECT_FALSE(view->state().deletion.value());
}

}  // namespace
}  // namespace drivlet::ui

namespace drivlet::ui {
namespace {

// The window with its sheet drawn over it, as a sheet hangs from the window's top edge.
QImage composed(QWidget* window, QWidget* sheet) {
    // grab renders a widget into a pixmap, so the picture does not depend on what covers the
    // window on screen.
    QImage image = window->grab().toImage();
    const QImage top = sheet->grab().toImage();
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(0, 0, 0, 40));
    // Centred at the top edge: a 600 pixel sheet over a 1000 pixel window starts at x = 200. A
    // wider sheet gets a negative x and loses the same amount on both sides.
    painter.drawImage(QPoint((image.width() - top.width()) / 2, 0), top);
    // The painter would otherwise still be active on the image when it is returned.
    painter.end();
    return image;
}

// Takes each picture while its dialog is up, then closes the dialog so that the next one appears
// alone over the window.
TEST_F(Presentations, SheetsDrawnOverTheWindow) {
    const Share photos = shareAt("Photos");
    const MountRecord volume = testing::recordOf(photos, "5:9");
    volumes->setTable({volume});
    start({photos});
    openWindow();
    const std::string folder = std::string(DRIVLET_BINARY_DIR) + "/pictures/sheets";
    // Saving an image does not create directories. mkpath also creates the parents and succeeds if
    // the folder already exists.
    QDir().mkpath(QString::fromStdString(folder));

    const ForceUnmountRequest request{Uuid::random(), {volume}};
    model->forceRequest.set(request);
    model->busyRequest.set(request);
    ASSERT_TRUE(waitForKind(Kind::busy));
    QDialog* busy = shown();
    EXPECT_GE(busy->width(), BusyShareSheet::minimumSheetWidth);
    const QImage busyImage = composed(view, busy);
    EXPECT_TRUE(busyImage.save(QString::fromStdString(folder + "/busy-share.png")));
    QTest::keyClick(busy, Qt::Key_Escape);
    ASSERT_TRUE(waitForKind(std::nullopt));

    view->state().deletion.set(Deletion::share(photos));
    ASSERT_TRUE(waitForKind(Kind::deletion));
    EXPECT_TRUE(composed(view, shown()).save(QString::fromStdString(folder + "/delete-alert.png")));
    button(shown(), "cancelButton")->click();
    ASSERT_TRUE(waitForKind(std::nullopt));

    view->state().editor.set(Editor::share(photos, false, std::nullopt));
    ASSERT_TRUE(waitForKind(Kind::editor));
    EXPECT_TRUE(composed(view, shown()).save(QString::fromStdString(folder + "/share-editor.png")));
    QTest::keyClick(shown(), Qt::Key_Escape);
    ASSERT_TRUE(waitForKind(std::nullopt));

    // Escape on the busy sheet released the request, so it is set again before the confirmation is
    // raised directly, without passing through that sheet.
    model->forceRequest.set(request);
    model->showForceConfirmation.set(true);
    ASSERT_TRUE(waitForKind(Kind::forceConfirmation));
    EXPECT_TRUE(
        composed(view, shown()).save(QString::fromStdString(folder + "/force-confirmation.png")));
    button(shown(), "keepMountedButton")->click();
    ASSERT_TRUE(waitForKind(std::nullopt));
}

// The set-up sheet keeps the size it opened with, whatever error the helper reports (one line,
// systemctl's four, many): its buttons stay whole where the pointer left them, an error of a few
// lines shows whole, and a longer one scrolls in its own room. Drawn in light and dark.
TEST_F(Presentations, TheSetUpSheetKeepsItsButtonsWholeWhateverTheErrorSays) {
    helper->current = MountFolderHelperState::disabled;
    start({shareAt("Alpha")});
    openWindow();
    ASSERT_TRUE(waitForKind(Kind::guidance));
    QDialog* sheet = shown();
    // Lets the layout finish before the size and button places are taken, as everything below is
    // compared with them.
    settle();
    const QSize size = sheet->size();
    // Maps to the sheet's own coordinates, so neither nesting nor the window's position matters. A
    // missing widget is reported by name and gives an empty rectangle.
    const auto placeOf = [&](const char* name) {
        auto* widget = sheet->findChild<QWidget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget ? QRect(widget->mapTo(sheet, QPoint()), widget->size()) : QRect();
    };
    const QRect primaryAt = placeOf("guidancePrimary");
    const QRect notNowAt = placeOf("guidanceNotNow");
    auto* text = sheet->findChild<QLabel*>("guidanceError");
    auto* area = sheet->findChild<QScrollArea*>("guidanceErrorArea");
    ASSERT_NE(text, nullptr);
    ASSERT_NE(area, nullptr);
    // What systemctl writes when the helper's units cannot be enabled, line by line.
    const std::vector<std::string> said = {
        "The mount folder helper could not be registered (status 1: Failed to enable unit: "
        "Unit local.pondrix.Pondrix.MountFolderHelper.socket is transient or generated.",
        "Job for local.pondrix.Pondrix.MountFolderHelper.socket failed.",
        "See \"systemctl status local.pondrix.Pondrix.MountFolderHelper.socket\" and "
        "\"journalctl -xeu local.pondrix.Pondrix.MountFolderHelper.socket\" for details.",
        "Failed to start the helper's socket: the address is already in use.)"};
    const std::string folder = std::string(DRIVLET_BINARY_DIR) + "/pictures/sheets";
    QDir().mkpath(QString::fromStdString(folder));
    // Zero comes last to check that clearing an error hides the label again without moving
    // anything.
    for (const std::size_t lines :
         {std::size_t{1}, std::size_t{4}, std::size_t{16}, std::size_t{0}}) {
        SCOPED_TRACE(lines);
        std::optional<std::string> error;
        // Joins the sentences with line breaks, starting over after the fourth: sixteen lines are
        // the four sentences four times. With zero lines the error stays nullopt.
        for (std::size_t line = 0; line < lines; ++line)
            error = (error ? *error + "\n" : std::string()) + said[line % said.size()];
        model->mountFolderHelper->error.set(error);
        settle();
        EXPECT_EQ(sheet->size(), size) << "the sheet changed its size";
        EXPECT_EQ(placeOf("guidancePrimary"), primaryAt) << "the buttons moved";
        EXPECT_EQ(placeOf("guidanceNotNow"), notNowAt) << "the buttons moved";
        EXPECT_TRUE(sheet->rect().contains(primaryAt) && sheet->rect().contains(notNowAt))
            << "a button is cut off";
        EXPECT_EQ(text->isVisible(), lines > 0);
        if (lines > 0) {
            EXPECT_EQ(text->text().toStdString(), *error);
            // Laid out whole, at the room's width.
            EXPECT_GE(text->height(), text->heightForWidth(text->width()));
            EXPECT_LE(text->width(), area->viewport()->width());
        }
        // A scroll bar maximum of 0 means the text fits its area, and a visible region equal to
        // the label's rectangle means no parent clips it.
        if (lines > 0 && lines <= 4) {
            EXPECT_EQ(area->verticalScrollBar()->maximum(), 0) << "a short error scrolls";
            EXPECT_EQ(text->visibleRegion().boundingRect(), text->rect()) << "cut off";
        }
        if (lines > 4) {
            EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
        }
        // The appearance carries over, so after the first round the size checks above run in dark.
        // The line count and appearance name the picture, as in set-up-4-lines-dark.png.
        for (const char* appearance : {"light", "dark"}) {
            view->state().appearance.set(appearance);
            settle();
            EXPECT_EQ(sheet->size(), size);
            EXPECT_TRUE(
                composed(view, sheet)
                    .save(QString::fromStdString(folder + "/set-up-" + std::to_string(lines) +
                                                 "-lines-" + appearance + ".png")));
        }
    }
}

}  // namespace
}  // namespace drivlet::ui
