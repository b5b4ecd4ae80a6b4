/*
 * Drives the share editor sheet with simulated keys and clicks over the model of its fixture, and
 * checks the result in the sheet's named child widgets and in its state. The sheet tests fill the
 * library with load(), open the sheet, and then let work that answers later come in through
 * waitFor or folderLooked before they look again. Discovery replies and file failures are given by
 * the test, so the states between a request and its answer can be checked. Two plain tests near
 * the end need no sheet: they cover the folder dialog and the text of a ping result, and both
 * change settings of the whole process.
 */
#include "ui/share/qt/share_editor_sheet.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "library/mount_destinations.hpp"
#include "mount/mount_service_doubles.hpp"
#include "mount/routes/finder_name_support.hpp"
#include "pictures/picture_checks.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"
#include "ui/chooser/host/qt/file_chooser.hpp"
#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/common/qt/info_button.hpp"
#include "ui/common/qt/info_control.hpp"
#include "ui/share/qt/share_editor_folder_dialog.hpp"
#include "ui/share/share_editor_fixture.hpp"

namespace drivlet::testing {
namespace {

// Builds the expected tooltip with Qt's own plain-to-rich conversion, which escapes characters
// such as "&" and "<" and wraps the sentence in a paragraph. A comparison of toolTip() with the
// bare sentence would therefore fail even when the words are right.
QString plainTip(const std::string& text) {
    return Qt::convertFromPlainText(QString::fromStdString(text), Qt::WhiteSpaceNormal);
}

// Holds the sheet by a raw pointer that the fixture owns: the destructor deletes whatever the
// pointer still names. A test that deletes the sheet itself must set the pointer to null or open
// another sheet straight away, or it would be deleted twice.
class ShareEditorSheetTest : public ShareEditorFixture {
  protected:
    ~ShareEditorSheetTest() override {
        if (sheet) {
            sheet->state().saving = false;  // lets the sheet go whatever a test left running
            delete sheet;
        }
        // Objects released with deleteLater() go only when their DeferredDelete event is
        // delivered, and a plain processEvents() outside a running loop does not deliver it.
        // Sending these events here frees them before the base fixture, with the model, is torn
        // down.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Overwrites the pointer without deleting an earlier sheet, so the caller has to delete that
    // one first. The events are processed once so that the first layout is done before a test
    // measures positions or sizes.
    void openSheet(Share share, bool isNew, std::optional<std::set<Uuid>> preset = std::nullopt) {
        sheet = new ShareEditorSheet(model, std::move(share), isNew, std::move(preset));
        sheet->show();
        QCoreApplication::processEvents();
    }

    template <class T = QWidget>
    T* child(const char* name) {
        // The type must match as well as the object name. A missing widget records a failure and
        // null is still returned, because gtest's ASSERT macros cannot leave a function that
        // returns a value.
        T* widget = sheet->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << "no " << name;
        return widget;
    }
    // Asks whether the widget would show if the sheet did, so the answer does not depend on the
    // window itself being visible. A row scrolled out of view still counts as shown; a row hidden
    // itself or through a parent does not.
    bool shown(const char* name) { return child(name)->isVisibleTo(sheet); }
    // Lets the look at the custom location's folder answer (it runs off the main thread and
    // reports through the executor).
    void folderLooked() {
        // The state holds folderLook for as long as an answer is due. A failed ASSERT here leaves
        // only this helper, not the calling test. The events processed afterwards let labels and
        // layout follow the answer.
        ASSERT_TRUE(waitFor([&] { return !sheet->state().folderLook; }));
        QCoreApplication::processEvents();
    }
    void type(const char* field, const QString& text) {
        // Keys go in at the cursor and add to the text already there. To replace a text, select it
        // first, as the search and name tests do.
        QTest::keyClicks(child<QLineEdit>(field), text);
    }
    void chooseGuest() {
        auto* connectAs = child<QComboBox>("connectAs");
        // setCurrentIndex alone does not emit activated, which Qt keeps for a choice made by the
        // user. The test emits it by hand so that the sheet treats index 1, the guest entry, as
        // chosen.
        connectAs->setCurrentIndex(1);
        Q_EMIT connectAs->activated(1);
    }
    std::vector<QPushButton*> listedButtons() {
        // New buttons of a shown form are shown by the event loop.
        QCoreApplication::processEvents();
        // findChildren also returns buttons that the search has hidden, so they are filtered out
        // here. The order is the one findChildren gives, and the tests index into it.
        std::vector<QPushButton*> visible;
        for (QPushButton* button : sheet->findChildren<QPushButton*>("listedShare")) {
            if (button->isVisibleTo(sheet)) visible.push_back(button);
        }
        return visible;
    }
    // Finds the button by its title, since several help buttons share the one type. An unknown
    // title records a failure and gives null.
    ui::InfoButton* helpButton(const QString& title) {
        for (ui::InfoButton* button : sheet->findChildren<ui::InfoButton*>()) {
            if (button->title() == title) return button;
        }
        ADD_FAILURE() << "no help button " << title.toStdString();
        return nullptr;
    }

    ShareEditorSheet* sheet = nullptr;
};

TEST_F(ShareEditorSheetTest, ABlankNewShareExplainsWhySaveIsDisabledUntilItCanBeSaved) {
    load();
    openSheet(blankShare(), true);
    EXPECT_EQ(sheet->size(), QSize(560, 760));
    EXPECT_EQ(child<QLabel>("title")->text(), "Add Share");
    EXPECT_EQ(child<QLineEdit>("password")->placeholderText(), "Required");
    EXPECT_TRUE(shown("password"));
    EXPECT_EQ(child<QLabel>("defaultLocationPreview")->text(), "/Volumes/Share");
    EXPECT_FALSE(shown("localPath"));
    EXPECT_EQ(child<QPushButton>("groups")->text(), "None");
    auto* save = child<QPushButton>("save");
    EXPECT_FALSE(save->isEnabled());
    // The expected tooltip is read from the state instead of being spelled out, which ties Save's
    // help to the same rule that turns Save off. The ASSERT guards the dereference on the next
    // lines.
    const std::optional<std::string> issue = sheet->state().validationIssue();
    ASSERT_TRUE(issue.has_value());
    EXPECT_EQ(save->toolTip(), plainTip(*issue));
    EXPECT_FALSE(child<QPushButton>("test")->isEnabled());
    EXPECT_EQ(child<QPushButton>("ping")->toolTip(),
              plainTip("Enter a valid server or SMB URL to ping."));
    EXPECT_EQ(child<QPushButton>("browse")->toolTip(),
              plainTip("Enter a server or SMB URL above to browse its shares."));
    EXPECT_EQ(child<QLabel>("browseReason")->text(),
              "Enter a server or SMB URL above to browse its shares.");

    type("server", "smb://nas.local/Media");
    type("username", "ann");
    EXPECT_EQ(child<QLineEdit>("shareName")->text(), "Media");
    EXPECT_EQ(child<QLineEdit>("name")->text(), "Media");
    EXPECT_EQ(child<QLabel>("defaultLocationPreview")->text(), "/Volumes/Media");
    // Only the password is still missing now. Ping needs no more than a server and is already on,
    // while Save and Browse each say in their own words that they wait for the password.
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(save->toolTip(), plainTip("Enter a password to save this share."));
    EXPECT_TRUE(child<QPushButton>("ping")->isEnabled());
    EXPECT_EQ(child<QPushButton>("browse")->toolTip(),
              plainTip("Enter the password in Credentials below to browse this server’s shares."));

    type("password", "pw");
    EXPECT_TRUE(save->isEnabled());
    EXPECT_EQ(save->toolTip(), plainTip("Save share"));
    EXPECT_TRUE(child<QPushButton>("test")->isEnabled());
    EXPECT_TRUE(child<QPushButton>("browse")->isEnabled());
    EXPECT_FALSE(shown("browseReason"));
}

TEST_F(ShareEditorSheetTest, GuestHidesTheCredentialsAndNeedsNoPassword) {
    load();
    openSheet(blankShare(), true);
    type("server", "smb://nas/Public");
    // A password is typed before the switch to guest so that its removal can be seen: the field
    // must be emptied, not just hidden.
    type("password", "pw");
    chooseGuest();
    EXPECT_FALSE(shown("username"));
    EXPECT_FALSE(shown("password"));
    EXPECT_TRUE(child<QLineEdit>("password")->text().isEmpty());
    EXPECT_TRUE(child<QPushButton>("save")->isEnabled());

    auto* connectAs = child<QComboBox>("connectAs");
    // Going back to a registered user shows the fields again but does not bring the password back,
    // so Save is off until the credentials are entered anew.
    connectAs->setCurrentIndex(0);
    Q_EMIT connectAs->activated(0);
    EXPECT_TRUE(shown("username"));
    EXPECT_EQ(child<QLineEdit>("username")->text(), "");
    EXPECT_FALSE(child<QPushButton>("save")->isEnabled());
}

TEST_F(ShareEditorSheetTest, SavingDisablesEveryFieldAndCancelAndEscapeDoesNotClose) {
    load();
    openSheet(blankShare(), true);
    type("server", "smb://nas/Public");
    chooseGuest();
    QTest::mouseClick(child<QPushButton>("save"), Qt::LeftButton);
    // The save's task has not run yet: the sheet shows the saving state.
    EXPECT_EQ(child<QPushButton>("save")->text(), "Saving…");
    EXPECT_FALSE(child<QPushButton>("save")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("cancel")->isEnabled());
    // Every control that could change the draft or start other work is off while the save runs, so
    // what is written cannot differ from what the form shows.
    for (const char* field :
         {"name", "server", "shareName", "connectAs", "mountLocation", "customFinderName",
          "autoReconnect", "groups", "createNewGroup", "test", "ping", "browse"})
        EXPECT_FALSE(child(field)->isEnabled()) << field;
    // Escape and close() reach a dialog by different ways, reject() and the close event. The sheet
    // has to refuse both while it saves, or it would vanish before the outcome is known.
    QTest::keyClick(sheet, Qt::Key_Escape);
    sheet->close();
    EXPECT_TRUE(sheet->isVisible());

    // Waiting lets the save's task run. The sheet hides itself only then, and with Accepted, which
    // tells a finished save from a cancelled sheet.
    ASSERT_TRUE(waitFor([&] { return !sheet->isVisible(); }));
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_EQ(model->library->shares.size(), 1u);
}

TEST_F(ShareEditorSheetTest, AFailedSaveShowsItsSentenceAndTheFormComesBack) {
    load();
    openSheet(blankShare(), true);
    type("server", "smb://nas/Public");
    chooseGuest();
    // Armed right before the click, so that the write the save makes is the one that fails.
    // Afterwards the sheet must still be open with Save enabled, so the user can try again without
    // typing everything anew.
    file->failNextWrite();
    QTest::mouseClick(child<QPushButton>("save"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !sheet->state().saving; }));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(shown("error"));
    EXPECT_NE(child<QLabel>("error")->text().indexOf("Injected file write failure."), -1);
    EXPECT_TRUE(child("name")->isEnabled());
    EXPECT_EQ(child<QPushButton>("save")->text(), "Save");
    EXPECT_TRUE(child<QPushButton>("save")->isEnabled());
}

TEST_F(ShareEditorSheetTest, EscapeCancelsWhenNotSaving) {
    load();
    openSheet(blankShare(), true);
    type("password", "pw");
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    // Cancelling hides the sheet but leaves the object alive, so the typed password has to be
    // wiped from the state at once and not left until the sheet is deleted.
    EXPECT_TRUE(sheet->state().password.empty());
    EXPECT_EQ(sheet->result(), QDialog::Rejected);

    // A cancelled sheet is only hidden. It is deleted here because openSheet is about to overwrite
    // the only pointer to it.
    delete sheet;
    openSheet(blankShare(), true);
    QTest::mouseClick(child<QPushButton>("cancel"), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    EXPECT_TRUE(model->library->shares.empty());
}

TEST_F(ShareEditorSheetTest, SearchNarrowsTheListingAndMarksTheCurrentShare) {
    const Share stored(Uuid::random(), "Media", "nas", "Media", "ann", "Media", false);
    load({stored}, {}, {stored});
    openSheet(stored, false);
    EXPECT_EQ(child<QLabel>("title")->text(), "Edit Share");
    EXPECT_EQ(child<QLineEdit>("password")->placeholderText(), "Saved in keyring");
    QTest::mouseClick(child<QPushButton>("browse"), Qt::LeftButton);
    EXPECT_TRUE(shown("listingProgress"));
    EXPECT_TRUE(shown("cancelBrowse"));
    EXPECT_FALSE(shown("browseReason"));
    // The request stays unanswered until the test answers it, which is what makes the progress row
    // and Cancel checkable above. Waiting for a count of one makes sure that there is a request
    // for index 0 to answer.
    ASSERT_TRUE(waitFor([&] { return discovery->replies.waiting() == 1; }));
    discovery->replies.answer(0, ShareListingResult{{"Media", "Backup", "R&D", "Photos"}, true});
    ASSERT_TRUE(waitFor([&] { return shown("listing"); }));
    EXPECT_FALSE(shown("listingProgress"));
    EXPECT_EQ(listedButtons().size(), 4u);
    EXPECT_EQ(child<QLabel>("listingCaption")->text(),
              "Browse listed advertised shares. Use Test Connection to check this share.");

    // The search ignores case and matches anywhere in a name: "P" keeps "Backup", by its last
    // letter, and "Photos", and drops "Media" and "R&D". Two of the four buttons stay.
    type("search", "P");
    std::vector<QPushButton*> buttons = listedButtons();
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0]->property("shareName").toString(), "Backup");
    EXPECT_EQ(buttons[1]->property("shareName").toString(), "Photos");
    EXPECT_EQ(buttons[1]->property("symbol").toString(), "externaldrive");

    QTest::mouseClick(buttons[1], Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(child<QLineEdit>("shareName")->text(), "Photos");
    // The buttons are fetched again after the click, so the check does not rely on the earlier
    // pointers outliving the choice. "Photos" is now the current share and its symbol changes from
    // the drive to the check mark.
    buttons = listedButtons();
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[1]->property("symbol").toString(), "checkmark.circle.fill");

    // Selects the old "P" so that the next keys replace it; without this the search would be for
    // "Pr&". The lower-case "r&" then finds "R&D" alone.
    QTest::keyClick(child<QLineEdit>("search"), Qt::Key_A, Qt::ControlModifier);
    type("search", "r&");
    buttons = listedButtons();
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0]->text(), "R&&D") << "the ampersand is shown, not a mnemonic";
}

TEST_F(ShareEditorSheetTest, UndoAfterAURLWithCredentialsLeavesTheFieldEmpty) {
    load();
    openSheet(blankShare(), true);
    auto* server = child<QLineEdit>("server");
    // The keys arrive one at a time, so the sheet sees the address grow until the "@" marks
    // "ann:pw" as credentials. It then empties the field and shows the sentence below it.
    QTest::keyClicks(server, "smb://ann:pw@");
    EXPECT_EQ(server->text(), "");
    EXPECT_TRUE(shown("addressError"));
    EXPECT_EQ(child<QLabel>("addressError")->text(),
              "Remove the password from the URL and enter it in Password.");
    // Undo would put the password back on the screen, so the field's history has to go along with
    // its text. The state is checked too, since an empty field alone would not prove that the
    // address was dropped there.
    QTest::keyClick(server, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(server->text(), "");
    EXPECT_FALSE(server->isUndoAvailable());
    EXPECT_EQ(sheet->state().serverInput, "");
}

TEST_F(ShareEditorSheetTest, NamesWithMarkupAndAmpersandsShowLiterally) {
    const Share stored(Uuid::random(), "<b>x", "nas", "Media", "ann", "Media", false);
    const ShareGroup rnd{Uuid::random(), "R&D", {stored.id}};
    const ShareGroup bold{Uuid::random(), "Move <b>x</b> up", {}};
    load({stored}, {rnd, bold}, {stored});
    openSheet(stored, false);
    auto* preview = child<QLabel>("defaultLocationPreview");
    // A label left on Qt's automatic format could take "<b>x" for markup and show only a bold "x".
    // Plain text also needs no doubled ampersand, unlike the button below, where a single "&"
    // would mark a shortcut letter.
    EXPECT_EQ(preview->textFormat(), Qt::PlainText);
    EXPECT_EQ(preview->text(), "/Volumes/<b>x");
    auto* groups = child<QPushButton>("groups");
    EXPECT_EQ(groups->text(), "R&&D");

    QMenu* menu = groups->menu();
    // The menu is never popped up here, so the signal that comes before it shows is emitted by
    // hand. It is emitted again before the later choice, and the actions are read anew after it,
    // so no old action pointer is used.
    Q_EMIT menu->aboutToShow();
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), "R&&D");
    EXPECT_TRUE(actions[0]->isChecked());
    EXPECT_EQ(actions[1]->text(), "Move <b>x</b> up");
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->text(), "None");
    // Choosing a group adds it to those already checked, and the button lists both. "None" is not
    // a group of its own: it clears the whole choice.
    actions[1]->trigger();
    EXPECT_EQ(groups->text(), "R&&D, Move <b>x</b> up");
    Q_EMIT menu->aboutToShow();
    menu->actions()[3]->trigger();
    EXPECT_EQ(groups->text(), "None");
}

TEST_F(ShareEditorSheetTest, CustomLocationSwapsThePreviewForThePathAndTheChooser) {
    // Answers with a fixed folder and keeps the start folder it was given, so the test can check
    // both directions of the exchange between sheet and chooser.
    struct Chooser final : ShareEditorFolderChooser {
        std::optional<std::string> chooseFolder(const Request& request) override {
            start = request.startFolder;
            return std::string("/srv/Mounts/Media");
        }
        std::optional<std::string> start;
    };
    load();
    auto chooser = std::make_shared<Chooser>();
    // Built by hand, since openSheet has no parameter for a chooser. The fixture's pointer is
    // still used, so the destructor deletes this sheet too.
    sheet = new ShareEditorSheet(model, blankShare(), true, std::nullopt, nullptr, chooser);
    sheet->show();
    type("server", "smb://nas/Media");
    auto* location = child<QComboBox>("mountLocation");
    location->setCurrentIndex(1);
    Q_EMIT location->activated(1);
    EXPECT_FALSE(shown("defaultLocationPreview"));
    EXPECT_TRUE(shown("localPath"));
    // Proposed where the user may make a folder, not under /Volumes, which is root's.
    const std::string mounts = ShareEditorDraft::proposedCustomLocationFolder();
    EXPECT_FALSE(mounts.starts_with("/Volumes"));
    EXPECT_EQ(child<QLineEdit>("localPath")->text().toStdString(), mounts + "/Media");
    EXPECT_EQ(child<QLineEdit>("localPath")->placeholderText().toStdString(), mounts + "/Media");
    QTest::mouseClick(child<QPushButton>("chooseFolder"), Qt::LeftButton);
    // The chooser is asked to start in the folder that holds the path, not at the path: the field
    // reads the proposed folder plus "/Media", and the start is the proposed folder alone.
    EXPECT_EQ(chooser->start, mounts);
    EXPECT_EQ(child<QLineEdit>("localPath")->text(), "/srv/Mounts/Media");
    location->setCurrentIndex(0);
    Q_EMIT location->activated(0);
    EXPECT_TRUE(shown("defaultLocationPreview"));
    EXPECT_FALSE(shown("localPath"));
}

// The chooser runs an event loop of its own, in which the application may take the sheet down (as
// it does a sheet whose share went, or at a quit): the choice then lands nowhere, and nothing of
// the sheet is used once it has gone.
TEST_F(ShareEditorSheetTest, TheSheetMayGoWhileItsChooserIsUp) {
    // Stands in for a dialog during which the sheet is taken down: it deletes the sheet in the
    // middle of the sheet's own call and still returns a folder. The sheet has to notice that it
    // is gone before it touches any member with that answer.
    struct Chooser final : ShareEditorFolderChooser {
        std::optional<std::string> chooseFolder(const Request&) override {
            delete *sheet;
            *sheet = nullptr;
            return std::string("/srv/Mounts/Media");
        }
        ShareEditorSheet** sheet = nullptr;
    };
    load();
    auto chooser = std::make_shared<Chooser>();
    // The chooser gets the address of the fixture's pointer, so that it can set it to null along
    // with the deletion. Otherwise the destructor would delete the sheet a second time.
    chooser->sheet = &sheet;
    sheet = new ShareEditorSheet(model, blankShare(), true, std::nullopt, nullptr, chooser);
    sheet->show();
    auto* location = child<QComboBox>("mountLocation");
    location->setCurrentIndex(1);
    Q_EMIT location->activated(1);
    QTest::mouseClick(child<QPushButton>("chooseFolder"), Qt::LeftButton);
    EXPECT_EQ(sheet, nullptr);
    // Runs whatever the click left queued, so that a late use of the deleted sheet would happen
    // inside this test and not in a later one.
    QCoreApplication::processEvents();
}

// The custom location is read from the disk as the mount will read it, as soon as it is typed or
// chosen: a folder that does not exist, is not empty or is /Volumes itself says why under the
// path, and Save stays off with the same sentence, without moving the rest of the form.
TEST_F(ShareEditorSheetTest, TheCustomLocationSaysUnderThePathWhyItCannotTakeTheVolume) {
    struct Chooser final : ShareEditorFolderChooser {
        std::optional<std::string> chooseFolder(const Request&) override { return next; }
        std::string next;
    };
    TemporaryFolder disk("drivlet-editor-location");
    const std::string root = disk.path().string();
    std::filesystem::create_directory(root + "/Empty");
    std::filesystem::create_directory(root + "/Full");
    std::ofstream(root + "/Full/notes.txt") << "kept";
    load();
    auto chooser = std::make_shared<Chooser>();
    sheet = new ShareEditorSheet(model, blankShare(), true, std::nullopt, nullptr, chooser);
    // Set before the custom location is chosen, so that the looks that follow read the temporary
    // folder in place of the real disk.
    sheet->state().mountFolders = MountDestinations(
        root + "/Volumes", std::make_shared<service_doubles::TestFolderProbe>(root));
    sheet->show();
    type("server", "smb://nas/Media");
    chooseGuest();
    auto* location = child<QComboBox>("mountLocation");
    location->setCurrentIndex(1);
    Q_EMIT location->activated(1);
    QCoreApplication::processEvents();
    auto* issue = child<QLabel>("localPathIssue");
    ASSERT_NE(issue, nullptr);
    auto* save = child<QPushButton>("save");
    auto* below = child<QWidget>("customFinderName");
    // Remembers where the row under the message stands. Each case compares against it, which holds
    // only if the message's room is kept even while it is empty.
    const int belowAt = below->mapTo(sheet, QPoint()).y();

    // A path of a form the library refuses keeps the library's sentence in Save's help.
    const std::string form = "Mount At must be a canonical absolute folder path.";
    // One folder and what the sheet must say of it. No `why` means that the folder is fine: no
    // message, and Save on.
    struct Case {
        std::string path;
        std::optional<std::string> why;
        std::optional<std::string> saveHelp = std::nullopt;  // none: the same as `why`
    };
    // All cases run through the same sheet, with the sound folder last, so the message of the case
    // before it must also go away. The first case names "/Mounts", the missing parent, and not the
    // whole path. For "/Full" the tooltip repeats the message; for "/Empty/" the two differ,
    // because the path already fails by its form.
    const Case cases[] = {
        {root + "/Mounts/Media", "Selected mount folder must already exist: " + root + "/Mounts."},
        {"/Volumes",
         "/Volumes itself cannot be a mount location. Choose a folder inside it, or an empty "
         "folder of your own."},
        {root + "/Full", "Mount folder " + root + "/Full is not empty."},
        {root + "/Empty/", "Remove the “/” at the end of the path.", form},
        {"Mounts/Media", "Enter the full path of the folder, starting with “/”.", form},
        {root + "/Empty", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        chooser->next = c.path;
        QTest::mouseClick(child<QPushButton>("chooseFolder"), Qt::LeftButton);
        folderLooked();
        ASSERT_EQ(child<QLineEdit>("localPath")->text().toStdString(), c.path);
        EXPECT_EQ(issue->isVisible(), c.why.has_value());
        EXPECT_EQ(save->isEnabled(), !c.why.has_value());
        if (c.why) {
            EXPECT_EQ(issue->text().toStdString(), *c.why);
            EXPECT_EQ(save->toolTip(), plainTip(c.saveHelp.value_or(*c.why)));
            // heightForWidth gives the height the wrapped sentence needs at the label's present
            // width. A label lower than that would hide its last lines.
            EXPECT_GE(issue->height(), issue->heightForWidth(issue->width())) << "cut off";
        }
        EXPECT_EQ(below->mapTo(sheet, QPoint()).y(), belowAt) << "the form moved";
    }

    // The last case left no message, so a refused folder is chosen once more to have a sentence in
    // the pictures.
    chooser->next = "/Volumes";
    QTest::mouseClick(child<QPushButton>("chooseFolder"), Qt::LeftButton);
    folderLooked();
    child<QScrollArea>("form")->ensureWidgetVisible(issue, 0, 120);
    for (const char* appearance : {"light", "dark"}) {
        ui::applyAppearance(sheet, appearance);
        QCoreApplication::processEvents();
        EXPECT_TRUE(sheet->grab().save(QString::fromStdString(
            std::string(DRIVLET_BINARY_DIR) + "/share-editor-location-" + appearance + ".png")));
    }
    ui::applyAppearance(sheet, "light");

    // The folder made meanwhile, outside the editor, is found when the sheet is back in front.
    chooser->next = root + "/Later";
    QTest::mouseClick(child<QPushButton>("chooseFolder"), Qt::LeftButton);
    folderLooked();
    EXPECT_FALSE(save->isEnabled());
    std::filesystem::create_directory(root + "/Later");
    QEvent activate(QEvent::WindowActivate);
    // sendEvent returns only after the sheet has handled the event, so a look it starts is already
    // under way when folderLooked begins to wait.
    QCoreApplication::sendEvent(sheet, &activate);
    folderLooked();
    EXPECT_FALSE(issue->isVisible());
    EXPECT_TRUE(save->isEnabled());

    // Taken away while the sheet stays in front and nothing in it changes: the sheet finds it
    // by itself, shortly.
    std::filesystem::remove(root + "/Later");
    // Two loops have to turn here: qWaitFor runs the Qt events that make the sheet look again, and
    // the answer reaches it only through the fixture's executor. Without runUntilIdle in the
    // condition the message would not appear and the wait would run out after 5 seconds.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            executor.runUntilIdle();
            return issue->isVisible();
        },
        5000));
    EXPECT_NE(issue->text().toStdString().find("must already exist"), std::string::npos)
        << issue->text().toStdString();
    EXPECT_FALSE(save->isEnabled());
    // Made again, and the path field takes the keyboard: found at once.
    std::filesystem::create_directory(root + "/Later");
    // Lets a look that began before the folder came back answer first, so that its result is not
    // taken for that of the look the focus event starts.
    folderLooked();
    QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
    QCoreApplication::sendEvent(child<QLineEdit>("localPath"), &focusIn);
    folderLooked();
    EXPECT_FALSE(issue->isVisible());
    EXPECT_TRUE(save->isEnabled());
}

// A name that cannot be a folder under /Volumes says so under the name, where the user types
// it, and the default path is not shown as if the share would mount there.
TEST_F(ShareEditorSheetTest, ANameThatCannotBeAMountFolderSaysWhyUnderTheName) {
    const std::string unusable =
        "This Drivlet name cannot be used as a default mount folder. Change the name or choose "
        "Custom location.";
    load();
    openSheet(blankShare(), true);
    auto* preview = child<QLabel>("defaultLocationPreview");
    const QColor secondary = preview->palette().color(QPalette::WindowText);
    EXPECT_FALSE(shown("nameIssue")) << "a blank name is asked for by Save's help";
    // The message's line keeps its room, so that the form does not move as it comes and goes.
    const int serverAt = child("server")->mapTo(sheet, QPoint()).y();

    type("server", "smb://127.0.0.1/share");
    type("username", "ann");
    // User and password are filled in so that the name is the only thing that can keep Save and
    // Test off below.
    type("password", "secret");
    // The address has already filled the name with "share". Selecting it makes the typed text
    // replace it; the name would otherwise become "shareBadPass/Files". The "/" is what makes the
    // new name unusable, as it cannot be part of a single folder's name.
    child<QLineEdit>("name")->selectAll();
    type("name", "BadPass/Files");
    ASSERT_TRUE(shown("nameIssue"));
    auto* issue = child<QLabel>("nameIssue");
    EXPECT_EQ(issue->text().toStdString(), unusable);
    EXPECT_EQ(issue->palette().color(QPalette::WindowText), QColor(0xFF, 0x3B, 0x30));
    QCoreApplication::processEvents();
    EXPECT_GE(issue->height(), issue->heightForWidth(issue->width())) << "the sentence shows whole";
    EXPECT_EQ(child("server")->mapTo(sheet, QPoint()).y(), serverAt);
    EXPECT_FALSE(child<QPushButton>("save")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("test")->isEnabled());
    EXPECT_EQ(child<QPushButton>("save")->toolTip(), plainTip(unusable));
    // The path shows struck through in the problem colour, not as a place to mount at.
    EXPECT_EQ(preview->text(), "/Volumes/BadPass/Files");
    EXPECT_TRUE(preview->font().strikeOut());
    EXPECT_EQ(preview->palette().color(QPalette::WindowText), QColor(0xFF, 0x3B, 0x30));
    // Strike-through and colour say nothing to a screen reader, so the preview must also carry a
    // description in words while it is unusable, and lose it again once the name is mended.
    EXPECT_FALSE(preview->accessibleDescription().isEmpty());

    const auto path = pictureFolder() / "share-editor-unusable-name-light.png";
    EXPECT_TRUE(sheet->grab().save(QString::fromStdString(path.string())));
    std::cout << "rendered " << path.string() << "\n";

    // A custom location needs no folder named after the share: the name is fine then.
    auto* location = child<QComboBox>("mountLocation");
    location->setCurrentIndex(1);
    Q_EMIT location->activated(1);
    EXPECT_FALSE(shown("nameIssue"));
    location->setCurrentIndex(0);
    Q_EMIT location->activated(0);
    EXPECT_TRUE(shown("nameIssue"));

    // Mended, everything reads as before.
    child<QLineEdit>("name")->selectAll();
    type("name", "BadPass Files");
    EXPECT_FALSE(shown("nameIssue"));
    EXPECT_FALSE(preview->font().strikeOut());
    EXPECT_EQ(preview->palette().color(QPalette::WindowText), secondary);
    EXPECT_TRUE(preview->accessibleDescription().isEmpty());
    EXPECT_TRUE(child<QPushButton>("save")->isEnabled());
}

// A wheel turn over a combo box of the scrolled form scrolls the form and leaves the choice as
// it was, unless the user has put the keyboard in that combo box.
TEST_F(ShareEditorSheetTest, TheWheelOverAnUnfocusedChoiceScrollsTheFormInstead) {
    Share share(Uuid::random(), "Media", "nas", "Media", "ann", "Media", false, std::nullopt,
                "Media on NAS");
    load({share}, {}, {share});
    openSheet(share, false);
    // A widget gets the keyboard focus only in the active window, and this test turns on which
    // widget has it.
    QApplication::setActiveWindow(sheet);
    auto* scroll = child<QScrollArea>("form");
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the form must scroll for this test";
    // Sends one wheel event straight to the middle of the widget. Qt counts 120 units to a notch,
    // and a negative value turns down: one notch is -120, which scrolls a form down and moves a
    // focused combo box to its next entry.
    const auto turn = [](QWidget* over, int notches) {
        const QPointF at(over->width() / 2.0, over->height() / 2.0);
        QWheelEvent wheel(at, over->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(over, &wheel);
    };

    for (const char* name : {"connectAs", "mountLocation"}) {
        SCOPED_TRACE(name);
        auto* box = child<QComboBox>(name);
        // StrongFocus takes the focus from Tab and from a click but not from the wheel. With
        // WheelFocus the first notch would focus the box, and the next one would change its value.
        EXPECT_EQ(box->focusPolicy(), Qt::StrongFocus) << "a wheel turn gives it no focus";
        child<QLineEdit>("name")->setFocus();
        // Starts from the top and scrolls only as far as the box needs, which leaves room below.
        // The ASSERT makes sure of that room: at the end of its range the bar could not move, and
        // the check would fail for the wrong reason.
        bar->setValue(0);
        scroll->ensureWidgetVisible(box);
        const int before = bar->value();
        ASSERT_LT(before, bar->maximum());
        turn(box, 1);
        EXPECT_EQ(box->currentIndex(), 0);
        EXPECT_GT(bar->value(), before) << "the form scrolled";
    }
    EXPECT_TRUE(sheet->state().draft.usesDefaultLocation());
    EXPECT_EQ(sheet->state().draft.share.connectAs, ShareConnectAs::registeredUser);

    // With the keyboard in it, the combo box takes the wheel for its value, as it always did.
    auto* location = child<QComboBox>("mountLocation");
    location->setFocus();
    ASSERT_TRUE(location->hasFocus());
    const int before = bar->value();
    // The same notch as before, but now the box has the focus: the choice goes from 0 to 1 and the
    // form stays where it was.
    turn(location, 1);
    EXPECT_EQ(location->currentIndex(), 1);
    EXPECT_FALSE(sheet->state().draft.usesDefaultLocation());
    EXPECT_EQ(bar->value(), before);
}

TEST_F(ShareEditorSheetTest, ACustomVolumeNameShowsInOrangeWhyThisSystemCannotMountIt) {
    Share stored(Uuid::random(), "Media", "nas.local", "Media", "ann", "Media", true);
    stored.finderName = "Films";
    load({stored}, {}, {stored});
    openSheet(stored, false);
    ASSERT_TRUE(shown("finderNote"));
    auto* note = child<QLabel>("finderNote");
    // The expected sentence comes from the same source as the sheet's, so the test does not fix
    // its wording.
    EXPECT_EQ(note->text().toStdString(), FinderNameSupport::current().explanation);
    EXPECT_EQ(note->palette().color(QPalette::WindowText), QColor(0xFF, 0x95, 0x00));
    // The note never keeps the name from being turned off, which mounts the share normally.
    auto* custom = child<QCheckBox>("customFinderName");
    EXPECT_TRUE(custom->isEnabled());
    EXPECT_FALSE(shown("finderNameUnavailable"));
    custom->click();
    EXPECT_FALSE(shown("finderNote"));
    EXPECT_FALSE(sheet->state().draft.finderNameEnabled());
    // Off, it cannot be turned on again here, and says why.
    EXPECT_FALSE(custom->isEnabled());
    EXPECT_TRUE(shown("finderNameUnavailable"));
}

TEST_F(ShareEditorSheetTest, ANewShareIsNotOfferedACustomVolumeNameThisSystemCannotSet) {
    // The rest holds only where the system cannot set a volume name, so the test stops here on one
    // that can.
    ASSERT_FALSE(FinderNameSupport::current().isSupported);
    load();
    openSheet(blankShare(), true);
    auto* custom = child<QCheckBox>("customFinderName");
    EXPECT_FALSE(custom->isEnabled());
    EXPECT_FALSE(custom->isChecked());
    ASSERT_TRUE(shown("finderNameUnavailable"));
    EXPECT_EQ(child<QLabel>("finderNameUnavailable")->text(),
              "Not available on this system: it cannot set the volume name of an SMB mount.");
    // A disabled check box takes no clicks. The draft is checked after one, so that the name
    // cannot be turned on behind the greyed control.
    QTest::mouseClick(custom, Qt::LeftButton);
    EXPECT_FALSE(sheet->state().draft.finderNameEnabled());
    EXPECT_FALSE(shown("finderName"));
}

TEST_F(ShareEditorSheetTest, CreatingANewGroupBringsItsFieldIntoViewWithTheCursor) {
    // A share whose every optional row shows, so that the form is taller than the sheet.
    Share share(Uuid::random(), "Media", "nas", "Media", "ann", "Media", false, "/srv/Media",
                "Media on NAS");
    load({share}, {}, {share});
    openSheet(share, false);
    QTest::mouseClick(child<QPushButton>("browse"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return discovery->replies.waiting() == 1; }));
    // Ten listed shares make the form long enough that the new group's field starts out below the
    // visible part.
    discovery->replies.answer(
        0, ShareListingResult{{"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"}, true});
    ASSERT_TRUE(waitFor([&] { return sheet->state().listing.has_value(); }));
    QCoreApplication::processEvents();
    auto* create = child<QCheckBox>("createNewGroup");
    auto* field = child<QLineEdit>("new-group-name");
    EXPECT_FALSE(shown("new-group-name"));
    QApplication::setActiveWindow(sheet);
    // On the box, where a check box takes clicks.
    QTest::mouseClick(create, Qt::LeftButton, {}, QPoint(8, create->height() / 2));
    EXPECT_TRUE(shown("new-group-name"));
    settle();  // the turn after the switch
    // The focus comes a turn of the event loop after the field is shown, so it is waited for and
    // not checked at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 2000));
    auto* scroll = child<QScrollArea>("form");
    // The lower edge of the field in the coordinates of the visible area: between 0 and the
    // viewport's height it can be seen. The scroll bar's value above 0 then shows that the form
    // had to move for it.
    const QPoint bottom = field->mapTo(scroll->viewport(), QPoint(0, field->height()));
    EXPECT_LE(bottom.y(), scroll->viewport()->height());
    EXPECT_GE(bottom.y(), 0);
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0)
        << "bottom " << bottom.y() << " of " << scroll->viewport()->height() << ", range "
        << scroll->verticalScrollBar()->maximum();
}

TEST_F(ShareEditorSheetTest, EachHelpButtonOpensOnlyItsOwnPopover) {
    load();
    openSheet(blankShare(), true);
    const QStringList titles = {"Password", "Mount location", "Custom volume name",
                                "Reconnect automatically"};
    for (const QString& title : titles) {
        ui::InfoButton* button = helpButton(title);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->accessibleName(), "About " + title);
        sheet->findChild<QScrollArea*>("form")->ensureWidgetVisible(button);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(button->isPresented()) << title.toStdString();
        // Each of the other three buttons must stay shut, which catches a click wired to the wrong
        // popover or to several at once.
        for (const QString& other : titles) {
            if (other == title) continue;
            EXPECT_FALSE(helpButton(other)->isPresented())
                << other.toStdString() << " opened with " << title.toStdString();
        }
        // Closed before the next round, or this popover would count as one opened by the next
        // button.
        button->popover()->close();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(helpButton("Password")->toolTip().contains("It is stored in the keyring when saved."),
              true);
}

// "Choose Folder…" opens where the user would look: the folder of the path typed, else the home
// folder, never the folder the program happened to be started from. The chooser program's
// dialog, accepted as shown, answers the folder it opened in.
TEST(ShareEditorFolderDialogTest, OpensInTheFolderOfThePathOrAtHome) {
    testing::TemporaryFolder home("folder-dialog-home");
    const std::filesystem::path mounts = home.path() / "Mounts";
    std::filesystem::create_directories(mounts);
    const testing::ScopedEnvironment homeVariable("HOME", home.path().string());
    const testing::ScopedEnvironment accept("DRIVLET_STAND_IN_CHOOSER", "accept");
    ui::useFileChooserProgram(QStringLiteral(DRIVLET_STAND_IN_CHOOSER));
    const struct {
        std::optional<std::string> start;
        std::filesystem::path opensIn;
    } cases[] = {
        {mounts.string(), mounts},
        {(home.path() / "Gone").string(), home.path()},
        {std::nullopt, home.path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start.value_or("no folder"));
        ShareEditorFolderDialog chooser(nullptr);
        EXPECT_EQ(chooser.chooseFolder({c.start, "Mount Here", "Choose a folder"}),
                  std::optional<std::string>(c.opensIn.string()));
    }
    ui::useFileChooserProgram(QString());
}

TEST(ShareEditorPingTextTest, RoundsTheLatencyToOneDecimalInTheLocale) {
    using Outcome = ServerPingResult::Outcome;
    // A default-constructed QLocale is a copy of the present default. It is put back at the end,
    // since the default holds for the whole process and would change number formats in later
    // tests. The checks in between are EXPECTs, so a failed one does not skip that step.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // One decimal at most, and none when it would be zero: 12.34 gives "12.3", 12.0 gives "12",
    // and 12.96 rounds up to 13.0 and shows as "13". A result without a latency gets no brackets,
    // and German writes the decimal with a comma.
    EXPECT_EQ(pingResultText(ServerPingResult(Outcome::reply, "Server replied to ping.", 12.34)),
              "Server replied to ping. (12.3 ms)");
    EXPECT_EQ(pingResultText(ServerPingResult(Outcome::reply, "Server replied to ping.", 12.0)),
              "Server replied to ping. (12 ms)");
    EXPECT_EQ(pingResultText(ServerPingResult(Outcome::reply, "Server replied to ping.", 12.96)),
              "Server replied to ping. (13 ms)");
    EXPECT_EQ(pingResultText(ServerPingResult(Outcome::noReply, "No reply.")), "No reply.");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(pingResultText(ServerPingResult(Outcome::reply, "Server replied to ping.", 12.34)),
              "Server replied to ping. (12,3 ms)");
    QLocale::setDefault(previous);
}

// Renders the sheet in light and dark for a look, and checks what can be checked of them.
TEST_F(ShareEditorSheetTest, RendersToAPicture) {
    const Share stored(Uuid::random(), "Media", "nas.local", "Media", "ann", "Media", true);
    const ShareGroup team{Uuid::random(), "R&D", {stored.id}};
    load({stored}, {team}, {stored});
    openSheet(stored, false);
    // The results are put into the state directly, so the pictures show filled rows without a
    // server being asked.
    sheet->state().pingResult =
        ServerPingResult(ServerPingResult::Outcome::reply, "Server replied to ping.", 0.43);
    sheet->state().testResult = connected("Connected to “Media” on nas.local.");
    sheet->state().setFinderNameEnabled(true);
    const std::filesystem::path folder = std::filesystem::path(DRIVLET_BINARY_DIR) / "pictures";
    std::filesystem::create_directories(folder);
    for (const char* appearance : {"light", "dark"}) {
        ui::applyAppearance(sheet, appearance);
        QCoreApplication::processEvents();
        const QImage image = sheet->grab().toImage();
        // The picture is in device pixels while the sheet's size is in logical ones: at a ratio of
        // 2 the image must be 1120 by 1520.
        EXPECT_EQ(image.size(), QSize(560, 760) * image.devicePixelRatio());
        const QString path = QString::fromStdString(
            (folder / (std::string("share-editor-") + appearance + ".png")).string());
        EXPECT_TRUE(image.save(path));
        // A point near the corner, where the sheet's background shows. Lightness runs from 0 to
        // 255, so 128 divides the dark half from the light one; this catches an appearance that
        // was not applied.
        const int lightness = image.pixelColor(5, 5).lightness();
        if (std::string(appearance) == "dark") {
            EXPECT_LT(lightness, 128);
        } else {
            EXPECT_GE(lightness, 128);
        }
    }
}

}  // namespace
}  // namespace drivlet::testing
