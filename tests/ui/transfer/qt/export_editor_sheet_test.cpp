// The export sheet offscreen over the real app model and repository: what it shows, how it
// follows the choice and the library, its saving state, and exports end to end into a
// temporary folder through a scripted save panel. The same source also runs in the keyring
// program, where the passwords live in a private Secret Service.

#include "ui/transfer/qt/export_editor_sheet.hpp"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <filesystem>

#include "transfer/portable_import.hpp"
#include "ui/transfer/qt/export_editor_fixture.hpp"

namespace drivlet::ui {
namespace {

// Holds one sheet over the started model. The sheet is declared after the chooser it refers to and
// is therefore destroyed first, and both go before the base destructor stops and releases the
// model. Keep that order when adding members.
class ExportEditorSheetTest : public testing::SheetTest {
  protected:
    // A failed assertion in here only returns from this helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to keep from going on with a null sheet. Passwords a test needs are
    // saved before this call.
    void open(std::vector<Share> shares, std::vector<ShareGroup> groups = {}) {
        ASSERT_NO_FATAL_FAILURE(startModel(std::move(shares), std::move(groups)));
        sheet = std::make_unique<ExportEditorSheet>(*model, executor, chooser);
        sheet->show();
        ASSERT_TRUE(waitFor([&] { return sheet->isVisible(); }));
    }

    // Finds visible labels only: a hidden one fails the test and gives null. Checks that the error
    // line is hidden therefore go through any() instead.
    QLabel* label(const char* name) { return child<QLabel>(sheet.get(), name); }
    QPushButton* button(const char* name) { return child<QPushButton>(sheet.get(), name); }
    // Looked up afresh on each call, so the result follows rows that come and go with the library.
    // Do not keep these pointers across a library change. Tests index the boxes in library order.
    std::vector<QCheckBox*> boxes() { return visible<QCheckBox>(sheet.get(), "share"); }
    std::vector<bool> ticks() {
        std::vector<bool> result;
        for (QCheckBox* box : boxes()) result.push_back(box->isChecked());
        return result;
    }
    QString count() { return label("count")->text(); }

    // Presses the export button and waits until the export ended (sheet closed or error line).
    void exportNow() {
        // The panel is answered within the click, so the saving flag is already set when the wait
        // starts. A cancelled panel leaves it unset and the wait ends at once. Either a cleared
        // flag or a hidden sheet counts as the end, which covers both failure and success.
        click(button("export"));
        ASSERT_TRUE(waitFor([&] { return !sheet->editor().saving || !sheet->isVisible(); }));
    }

    testing::ScriptedSaveChooser chooser;
    std::unique_ptr<ExportEditorSheet> sheet;
    // The ids are random but fixed for the length of a test, so passwords and groups can refer to
    // these shares before the library is written.
    Share projects = testing::makeShare("Projects");
    Share archive = testing::makeShare("Archive", "backup.local");
    Share lobby = testing::makeShare("Lobby", "printer.local", ShareConnectAs::guest);
};

TEST_F(ExportEditorSheetTest, ShowsTheLibraryWithEveryShareTicked) {
    // The markup in the name must come out as typed. The fixture turns each character that is not
    // a letter or digit into an underscore for the SMB name, so this one becomes R_D__b_x__b_ in
    // the location column.
    const Share odd = testing::makeShare("R&D <b>x</b>", "10.0.0.2");
    ASSERT_NO_FATAL_FAILURE(
        open({projects, archive, odd}, {ShareGroup{Uuid::random(), "Work", {odd.id, projects.id}},
                                        ShareGroup{Uuid::random(), "A <i>b</i>", {projects.id}}}));
    EXPECT_EQ(sheet->size(), QSize(580, 550));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(label("title")->text(), "Export Shares");
    EXPECT_EQ(texts(visible<QLabel>(sheet.get(), "shareName")),
              (std::vector<QString>{"Projects", "Archive", "R&D <b>x</b>"}));
    // Names follow the order of the groups, not of their members: Projects is second in Work but
    // still lists Work first. A share in no group gets a word of its own instead of an empty
    // label.
    EXPECT_EQ(texts(visible<QLabel>(sheet.get(), "shareGroups")),
              (std::vector<QString>{"Work, A <i>b</i>", "Ungrouped", "Work"}));
    EXPECT_EQ(
        texts(visible<QLabel>(sheet.get(), "shareLocation")),
        (std::vector<QString>{"nas/Projects", "backup.local/Archive", "10.0.0.2/R_D__b_x__b_"}));
    // QLabel guesses the format by default and would render the tags as rich text. Its text()
    // returns the source string either way, so the comparison above cannot catch that and the
    // format is checked separately.
    for (QLabel* name : visible<QLabel>(sheet.get(), "shareName")) {
        EXPECT_EQ(name->textFormat(), Qt::PlainText);
    }
    EXPECT_EQ(ticks(), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(count(), "3 of 3 shares selected");
    EXPECT_EQ(button("export")->text(), "Export…");
    EXPECT_TRUE(button("export")->isEnabled());
    EXPECT_TRUE(button("export")->isDefault());
    EXPECT_FALSE(any<QLabel>(sheet.get(), "error")->isVisibleTo(sheet.get()));
}

TEST_F(ExportEditorSheetTest, SelectionButtonsTicksAndReopening) {
    ASSERT_NO_FATAL_FAILURE(open({projects, archive, lobby}));
    click(button("selectNone"));
    EXPECT_EQ(ticks(), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(count(), "0 of 3 shares selected");
    // An empty selection is the one state here that disables the export button, and a single tick
    // enables it again.
    EXPECT_FALSE(button("export")->isEnabled());
    click(boxes()[1]);
    EXPECT_EQ(ticks(), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(count(), "1 of 3 shares selected");
    EXPECT_TRUE(button("export")->isEnabled());
    click(button("selectAll"));
    EXPECT_EQ(ticks(), (std::vector<bool>{true, true, true}));
    click(boxes()[0]);
    EXPECT_EQ(count(), "2 of 3 shares selected");

    // Showing the sheet again ticks every share again.
    sheet->hide();
    sheet->show();
    ASSERT_TRUE(waitFor([&] { return sheet->isVisible(); }));
    EXPECT_EQ(ticks(), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(count(), "3 of 3 shares selected");
}

TEST_F(ExportEditorSheetTest, ThePasswordOptionSwitchesTheExplanationAndThePanelMessage) {
    ASSERT_NO_FATAL_FAILURE(open({projects}));
    EXPECT_EQ(label("passwordExplanation")->text(),
              "Passwords stay in the keyring. Only share settings and groups are exported.");
    // The scripted chooser has no answers in this test, so each click opens the panel, records the
    // request and comes back as cancelled.
    click(button("export"));  // cancelled
    click(child<QCheckBox>(sheet.get(), "includePasswords"));
    EXPECT_EQ(label("passwordExplanation")->text(),
              "Saved passwords will be written as plain text in this file. Shares without a "
              "saved password export without one.");
    click(button("export"));  // cancelled
    ASSERT_EQ(chooser.requests.size(), 2u);
    EXPECT_EQ(chooser.requests[0].message, "Export selected shares and groups without passwords.");
    EXPECT_EQ(chooser.requests[1].message,
              "Export selected shares and groups, including passwords as plain text.");
    for (const auto& request : chooser.requests) {
        EXPECT_EQ(request.nameFilter, "JSON (*.json)");
        EXPECT_EQ(request.proposedName, "Drivlet Export.json");
    }
    // A cancelled panel changes nothing and writes nothing.
    EXPECT_FALSE(sheet->editor().saving);
    EXPECT_TRUE(button("export")->isEnabled());
    EXPECT_FALSE(any<QLabel>(sheet.get(), "error")->isVisibleTo(sheet.get()));
    // The one entry is the folder that holds the library file. An export written beside it would
    // make this 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST_F(ExportEditorSheetTest, ExportingDisablesEverythingAndEscapeDoesNothing) {
    ASSERT_NO_FATAL_FAILURE(open({projects, archive}));
    chooser.answers = {folder / "held.json"};
    // Must be in place before the click: the export then waits in the repository's queue and the
    // sheet stays in its saving state. Should an assertion leave the test early, the destructor
    // releases the queue.
    auto hold = std::make_unique<testing::RepositoryHold>(*repository);
    click(button("export"));
    EXPECT_EQ(button("export")->text(), "Exporting…");
    for (QWidget* widget : std::vector<QWidget*>{
             button("export"), button("cancel"), button("selectAll"), button("selectNone"),
             child<QCheckBox>(sheet.get(), "includePasswords"), boxes()[0], boxes()[1]}) {
        EXPECT_FALSE(widget->isEnabled()) << widget->objectName().toStdString();
    }
    // Three separate ways to close are tried: the key, the dialog's own reject and the window's
    // close, which returns false when it is refused.
    press(sheet.get(), Qt::Key_Escape);
    sheet->reject();
    EXPECT_FALSE(sheet->close());
    // Gives a close that was merely queued the time to happen before the sheet is checked for
    // still being there.
    settle();
    EXPECT_TRUE(sheet->isVisible());

    hold->release();
    ASSERT_TRUE(waitFor([&] { return !sheet->isVisible(); }));
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "held.json"));
}

TEST_F(ExportEditorSheetTest, TwoSharesWithPasswordsEndToEnd) {
    // The letter outside ASCII shows that the password passes through the store and the JSON file
    // unchanged.
    credentials->save(SecretString("pa55 wörd"), projects.id);
    credentials->save(SecretString("second"), archive.id);
    // Members are listed in the opposite order to the library. The file keeps both orders: its
    // rows come as Projects, Archive and the group's members as Archive, Projects.
    const ShareGroup work{Uuid::random(), "Work", {archive.id, projects.id}};
    ASSERT_NO_FATAL_FAILURE(open({projects, archive, lobby}, {work}));
    click(boxes()[2]);  // not the guest share
    click(child<QCheckBox>(sheet.get(), "includePasswords"));
    const std::string target = folder / "Drivlet Export.json";
    // A file URL with an unescaped space in it, where other tests answer with a bare path. Both
    // forms are accepted, and the notice shows the plain path.
    chooser.answers = {"file://" + target};
    exportNow();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    // The main window's notice line says where the file went, and what it holds.
    EXPECT_EQ(model->notice.value(),
              "Export saved to " + target + ". It holds passwords as plain text: keep it private.");
    EXPECT_TRUE(model->noticeIsGoodNews()) << "said as a warning";

    // Only the owner may read or write the file, which matters because it holds plain text
    // passwords.
    EXPECT_EQ(drivlet::testing::modeOf(target), 0600u);
    // Read back through the importer against an empty library, so no row can match a share that
    // already exists.
    const ImportPreview preview = PortableLibrary::preview(contentsOf(target), LibraryDocument());
    ASSERT_EQ(preview.rows.size(), 2u);
    const std::vector<std::pair<const Share*, std::string>> expected{{&projects, "pa55 wörd"},
                                                                     {&archive, "second"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const PortableShare& row = preview.rows[i].source;
        // The original id is passed in, so the comparison covers the remaining fields of the
        // share.
        EXPECT_EQ(row.makeShare(expected[i].first->id, std::nullopt, std::nullopt, false),
                  *expected[i].first);
        ASSERT_TRUE(row.password);
        EXPECT_EQ(row.password->reveal(), expected[i].second);
    }
    ASSERT_EQ(preview.source.groups.size(), 1u);
    EXPECT_EQ(preview.source.groups[0].memberNames,
              (std::vector<std::string>{"Archive", "Projects"}));
}

TEST_F(ExportEditorSheetTest, WithoutPasswordsTheFileHasNoPasswordKey) {
    // A password exists but the option stays off, so its absence from the file comes from the
    // option and not from an empty store. Both the key and the value are searched for below.
    credentials->save(SecretString("pa55"), projects.id);
    ASSERT_NO_FATAL_FAILURE(open({projects, archive}));
    const std::string target = folder / "plain.json";
    chooser.answers = {target};
    exportNow();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(model->notice.value(), "Export saved to " + target + ".");
    EXPECT_TRUE(model->noticeIsGoodNews()) << "said as a warning";
    // A notice set afterwards by anything else is no good news.
    model->notice.set("Could not open the folder.");
    EXPECT_FALSE(model->noticeIsGoodNews());
    const std::string bytes = contentsOf(target);
    EXPECT_EQ(bytes.find("\"password\""), std::string::npos);
    EXPECT_EQ(bytes.find("pa55"), std::string::npos);
    EXPECT_EQ(PortableLibrary::preview(bytes, LibraryDocument()).rows.size(), 2u);
}

TEST_F(ExportEditorSheetTest, AFailedWriteShowsTheErrorAndASecondExportSucceeds) {
    ASSERT_NO_FATAL_FAILURE(open({projects}));
    // A folder already bearing the target's name makes the write fail with a predictable system
    // error, whoever runs the test.
    std::filesystem::create_directory(folder / "taken.json");
    const std::string good = folder / "good.json";
    chooser.answers = {folder / "taken.json"};
    exportNow();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(any<QLabel>(sheet.get(), "error")->isVisibleTo(sheet.get()));
    // The slash binds tighter than the plus signs, so the folder and file name are joined into a
    // path before the message is put together.
    const QString failure =
        QString::fromStdString("Could not save " + folder / "taken.json" + ": Is a directory.");
    EXPECT_EQ(label("error")->text(), failure);
    EXPECT_EQ(model->notice.value(), std::nullopt) << "nothing was written";
    EXPECT_TRUE(label("error")->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(button("export")->text(), "Export…");
    EXPECT_TRUE(button("export")->isEnabled());
    EXPECT_TRUE(button("cancel")->isEnabled());
    EXPECT_TRUE(boxes()[0]->isEnabled());

    // A cancelled panel keeps the error line as it was.
    chooser.answers = {std::nullopt, good};
    // Takes the empty answer from the script. The path behind it is left for the export that
    // follows.
    click(button("export"));
    EXPECT_FALSE(sheet->editor().saving);
    EXPECT_EQ(label("error")->text(), failure);

    exportNow();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(std::filesystem::is_regular_file(good));
}

TEST_F(ExportEditorSheetTest, AShareDeletedWhileTickedStaysCountedAndFailsTheExport) {
    ASSERT_NO_FATAL_FAILURE(open({projects, archive}));
    auto deleting = model->deleteShare(archive);
    const TaskHandle handle = spawn(executor, std::move(deleting));
    // The task's end and the sheet's redraw are separate events, so both are awaited before the
    // count is read.
    ASSERT_TRUE(waitFor([&] { return handle.done() && boxes().size() == 1; }));
    // The selection still holds the deleted share's id while the total follows the library, hence
    // 2 of 1. The export then refuses the whole selection instead of silently leaving that share
    // out.
    EXPECT_EQ(count(), "2 of 1 shares selected");
    chooser.answers = {folder / "deleted.json"};
    exportNow();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(label("error")->text(), "Choose one or more saved shares to export.");
    EXPECT_FALSE(std::filesystem::exists(folder / "deleted.json"));
}

TEST_F(ExportEditorSheetTest, CancelAndEscapeCloseWithoutWriting) {
    ASSERT_NO_FATAL_FAILURE(open({projects}));
    click(button("cancel"));
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    sheet->show();
    ASSERT_TRUE(waitFor([&] { return sheet->isVisible(); }));
    // Return presses the export button, whose panel is cancelled here; Escape cancels.
    press(sheet.get(), Qt::Key_Return);
    EXPECT_EQ(chooser.requests.size(), 1u);
    EXPECT_TRUE(sheet->isVisible());
    press(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    // Still the single request made by Return: Escape closed the sheet without opening the panel.
    EXPECT_EQ(chooser.requests.size(), 1u);
}

#if !DRIVLET_EXPORT_KEYRING  // the pictures come from the plain program only
TEST_F(ExportEditorSheetTest, RendersInLightAndDark) {
    const Share media = testing::makeShare("Media & Photos", "192.168.1.20");
    ASSERT_NO_FATAL_FAILURE(open({projects, archive, lobby, media},
                                 {ShareGroup{Uuid::random(), "Work", {projects.id, archive.id}},
                                  ShareGroup{Uuid::random(), "Home", {media.id, projects.id}}}));
    // Sets up one picture with as many states as possible: a cleared box among ticked ones, the
    // plain text warning and, through the failing export below, the error line.
    click(boxes()[2]);
    click(child<QCheckBox>(sheet.get(), "includePasswords"));
    std::filesystem::create_directory(folder / "taken.json");
    chooser.answers = {folder / "taken.json"};
    exportNow();
    ASSERT_TRUE(any<QLabel>(sheet.get(), "error")->isVisibleTo(sheet.get()));
    for (const char* appearance : {"light", "dark"})
        render(sheet.get(), "export-editor", appearance);
}
#endif

}  // namespace
}  // namespace drivlet::ui
