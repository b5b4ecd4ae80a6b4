// The export sheet's state: what it shows for a library and a choice, the choice's operations,
// and the export task over the real repository (library and passwords in memory) writing real
// files into a temporary folder.

#include "ui/transfer/export_editor.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/manual_executor.hpp"
#include "library/library_document_codec.hpp"
#include "library/library_repository.hpp"
#include "support/in_memory_credential_store.hpp"
#include "support/in_memory_library_file_store.hpp"
#include "support/temporary_folder.hpp"
#include "transfer/portable_import.hpp"

namespace drivlet::ui {
namespace {

using testing::InMemoryCredentialStore;
using testing::InMemoryLibraryFileStore;
using testing::TemporaryFolder;

// Gives the share a fresh random id on each call, so two shares made with the same name are still
// different. Tests have to keep the returned object to refer to its id. The "-smb" suffix keeps
// the display name apart from the name used in the location text: "Projects" on the default server
// is listed as "nas/Projects-smb".
Share share(const std::string& name, const std::string& server = "nas") {
    return Share(Uuid::random(), name, server, name + "-smb", "alice", name + "-smb", false);
}

// Three shares; "Projects" is in two groups (listed in library group order, which is not the
// alphabetical one), "Archive" in none.
struct ExportLibrary {
    // The three shares stand before `document` because default member initialisers run in
    // declaration order and the document copies the shares and uses their ids. Moving `document`
    // above them would read objects that are not constructed yet.
    Share projects = share("Projects");
    Share archive = share("Archive", "backup.local");
    Share media = share("R&D <b>", "10.0.0.2");
    LibraryDocument document{{projects, archive, media},
                             {ShareGroup{Uuid::random(), "Work", {projects.id, media.id}},
                              ShareGroup{Uuid::random(), "Daily", {projects.id}}}};
};

// Keeps the order of the rows, so comparing the result with a list of names checks the order as
// well as the ticks.
std::vector<std::string> tickedNames(const ExportEditor::Presentation& p) {
    std::vector<std::string> names;
    for (const auto& row : p.rows) {
        if (row.ticked) names.push_back(row.name);
    }
    return names;
}

TEST(ExportEditorPresentation, RowsFollowTheLibraryWithGroupsAndLocation) {
    const ExportLibrary library;
    ExportEditor editor;
    // The choice is kept in the editor and not in the document. This call fills it with the shares
    // of the given library, which is where the three `true` values and the "3 of 3" below come
    // from.
    editor.shown(library.document);
    const auto p = editor.present(library.document);
    ASSERT_EQ(p.rows.size(), 3u);
    // Group names are joined in the order of the document's groups: "Projects" gives "Work,
    // Daily", where sorting would give "Daily, Work". A share without a group gets the word
    // "Ungrouped" instead of an empty text.
    EXPECT_EQ(p.rows[0], (ExportEditor::Row{library.projects.id, "Projects", "Work, Daily",
                                            "nas/Projects-smb", true}));
    EXPECT_EQ(p.rows[1], (ExportEditor::Row{library.archive.id, "Archive", "Ungrouped",
                                            "backup.local/Archive-smb", true}));
    EXPECT_EQ(p.rows[2], (ExportEditor::Row{library.media.id, "R&D <b>", "Work",
                                            "10.0.0.2/R&D <b>-smb", true}));
    EXPECT_EQ(p.countText, "3 of 3 shares selected");
    EXPECT_EQ(p.exportTitle, "Export…");
    EXPECT_TRUE(p.exportEnabled);
    EXPECT_TRUE(p.contentEnabled);
    EXPECT_FALSE(p.error);
}

struct ChoiceCase {
    const char* name;
    bool emptyLibrary;
    // Runs between `shown` and `present`. It receives the library as an argument because share ids
    // are random and created anew for each test, so the table of cases cannot hold them.
    std::function<void(ExportEditor&, const ExportLibrary&)> steps;
    std::vector<std::string> ticked;
    const char* count;
    bool exportEnabled;
};

class ExportEditorChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ExportEditorChoice, TicksCountAndExportButton) {
    const ChoiceCase& c = GetParam();
    const ExportLibrary library;
    // The empty case swaps just the document the editor sees; `steps` still gets the full library.
    const LibraryDocument document = c.emptyLibrary ? LibraryDocument() : library.document;
    ExportEditor editor;
    editor.shown(document);
    c.steps(editor, library);
    const auto p = editor.present(document);
    EXPECT_EQ(tickedNames(p), c.ticked);
    EXPECT_EQ(p.countText, c.count);
    EXPECT_EQ(p.exportEnabled, c.exportEnabled);
    // Ticks never remove rows here: with nothing ticked the list still has three.
    EXPECT_EQ(p.rows.size(), c.emptyLibrary ? 0u : 3u);
}

// Must match the order of the shares in `ExportLibrary::document`, since the vectors are compared
// element by element.
const std::vector<std::string> kAll{"Projects", "Archive", "R&D <b>"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ExportEditorChoice,
    ::testing::Values(
        ChoiceCase{"EmptyLibrary",
                   true,
                   [](ExportEditor&, const ExportLibrary&) {},
                   {},
                   "0 of 0 shares selected",
                   false},
        ChoiceCase{"ShownTicksEveryShare", false, [](ExportEditor&, const ExportLibrary&) {}, kAll,
                   "3 of 3 shares selected", true},
        ChoiceCase{"SelectNoneDisablesExport",
                   false,
                   [](ExportEditor& e, const ExportLibrary&) { e.selectNone(); },
                   {},
                   "0 of 3 shares selected",
                   false},
        ChoiceCase{"TickingOneAfterSelectNoneEnablesExport",
                   false,
                   [](ExportEditor& e, const ExportLibrary& l) {
                       // Clearing first makes the step visible: the choice goes from three ids to
                       // none and then to one, so the button is enabled again by a single tick.
                       e.selectNone();
                       e.setTicked(l.archive.id, true);
                   },
                   {"Archive"},
                   "1 of 3 shares selected",
                   true},
        ChoiceCase{
            "UntickingRemovesOnlyThatShare",
            false,
            [](ExportEditor& e, const ExportLibrary& l) { e.setTicked(l.projects.id, false); },
            {"Archive", "R&D <b>"},
            "2 of 3 shares selected",
            true},
        ChoiceCase{"SelectAllReplacesTheChoice", false,
                   [](ExportEditor& e, const ExportLibrary& l) {
                       // The choice is first cut down to one share, so the full list at the end
                       // can only come from `selectAll`. It takes the document because the editor
                       // keeps no library of its own to select from in these calls.
                       e.selectNone();
                       e.setTicked(l.media.id, true);
                       e.selectAll(l.document);
                   },
                   kAll, "3 of 3 shares selected", true},
        ChoiceCase{"ShowingAgainTicksEveryShare", false,
                   [](ExportEditor& e, const ExportLibrary& l) {
                       // Showing the sheet again discards the earlier choice: the single ticked
                       // "Archive" is replaced by all three shares.
                       e.selectNone();
                       e.setTicked(l.archive.id, true);
                       e.shown(l.document);
                   },
                   kAll, "3 of 3 shares selected", true},
        ChoiceCase{"SavingDisablesExport", false,
                   [](ExportEditor& e, const ExportLibrary&) { e.begin("/tmp/x.json"); }, kAll,
                   "3 of 3 shares selected", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The two numbers of the count have different sources: the first counts the ids in the editor's
// choice, the second the shares in the document given to `present`. Three ids were ticked and two
// shares remain, hence "3 of 2". The stale id also keeps the button enabled; an export with an
// unknown id is then refused as a whole, as the failure cases further down show.
TEST(ExportEditorPresentation, ADeletedTickedShareLeavesTheListButStaysCounted) {
    ExportLibrary library;
    ExportEditor editor;
    editor.shown(library.document);
    library.document.shares.erase(library.document.shares.begin() + 1);  // "Archive"
    const auto p = editor.present(library.document);
    EXPECT_EQ(tickedNames(p), (std::vector<std::string>{"Projects", "R&D <b>"}));
    EXPECT_EQ(p.countText, "3 of 2 shares selected");
    EXPECT_TRUE(p.exportEnabled);
}

// Both texts depend on the password option alone, so an empty document is enough, and setting the
// flag takes effect at the next call without any other step.
TEST(ExportEditorPresentation, PasswordOptionSwitchesExplanationAndPanelMessage) {
    ExportEditor editor;
    EXPECT_EQ(editor.present({}).passwordExplanation,
              "Passwords stay in the keyring. Only share settings and groups are exported.");
    EXPECT_EQ(editor.savePanelMessage(), "Export selected shares and groups without passwords.");
    editor.includePasswords = true;
    EXPECT_EQ(editor.present({}).passwordExplanation,
              "Saved passwords will be written as plain text in this file. Shares without a "
              "saved password export without one.");
    EXPECT_EQ(editor.savePanelMessage(),
              "Export selected shares and groups, including passwords as plain text.");
}

TEST(ExportEditorPresentation, BeginTakesTheChoiceDisablesTheSheetAndClearsTheError) {
    const ExportLibrary library;
    ExportEditor editor;
    editor.shown(library.document);
    editor.setTicked(library.archive.id, false);
    editor.includePasswords = true;
    // Set by hand to stand for the failure of an earlier export, so that the check below proves
    // `begin` removed it.
    editor.error = "Is a directory.";
    const ExportEditor::Request request = editor.begin("/tmp/out.json");
    // The ids form a set, so the order of ticking is lost and does not matter. "Archive" was
    // unticked above, which leaves two of the three.
    EXPECT_EQ(request.ids, (std::set<Uuid>{library.projects.id, library.media.id}));
    EXPECT_TRUE(request.includePasswords);
    EXPECT_EQ(request.target, "/tmp/out.json");
    const auto p = editor.present(library.document);
    EXPECT_FALSE(p.error);
    EXPECT_EQ(p.exportTitle, "Exporting…");
    EXPECT_FALSE(p.contentEnabled);
    EXPECT_FALSE(p.exportEnabled);
    // Changing the choice afterwards does not change the running export's values.
    editor.selectNone();
    EXPECT_EQ(request.ids.size(), 2u);
}

// The export task over the real repository; the library file and the passwords in memory, the
// export file in a temporary folder.
class ExportEditorRun : public ::testing::Test {
  protected:
    // The members are already constructed when this body runs. The library goes into the store in
    // encoded form because the repository reads it from there, while the editor gets the same
    // document directly; both therefore agree on the ids.
    ExportEditorRun() {
        file->contents = LibraryDocumentCodec::encode(library.document);
        // Just one share has a password, which lets a test see both outcomes in one export: a row
        // with a password and a row without.
        credentials->passwords[library.projects.id] = "s3cret pass";
        editor->shown(library.document);
        // The two counters tell the outcomes apart: a successful export is expected to call
        // `dismiss` once and `changed` not at all, a failed one the other way round.
        editor->dismiss = [this] { ++dismissals; };
        editor->changed = [this] { ++changes; };
    }

    // Starts the export of the editor's choice to `target` and waits for it to end.
    void exportTo(const std::string& target) {
        // `begin` is evaluated while the arguments are built, so the request is taken before the
        // task makes any progress. The assertion below leaves this helper only, not the calling
        // test, which goes on to its own checks.
        const TaskHandle handle =
            spawn(executor, ExportEditor::run(editor, repository, editor->begin(target), executor));
        ASSERT_TRUE(executor.runUntil([&] { return handle.done(); }));
    }

    // A file that cannot be opened gives an empty string, not an error.
    static std::string contentsOf(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Members are built from top to bottom, so `repository` has to follow the credentials and the
    // file store it is given. The executor comes first and is therefore destroyed last.
    ManualExecutor executor;
    ExportLibrary library;
    TemporaryFolder folder{"drivlet-export-editor"};
    std::shared_ptr<InMemoryLibraryFileStore> file = std::make_shared<InMemoryLibraryFileStore>();
    std::shared_ptr<InMemoryCredentialStore> credentials =
        std::make_shared<InMemoryCredentialStore>();
    // The path does not need to exist, as the library contents come from the in-memory store.
    std::shared_ptr<LibraryRepository> repository =
        std::make_shared<LibraryRepository>("/nonexistent/library.json", credentials, file);
    std::shared_ptr<ExportEditor> editor = std::make_shared<ExportEditor>();
    int dismissals = 0;
    int changes = 0;
};

TEST_F(ExportEditorRun, SuccessWritesThePrivateFileAndCloses) {
    editor->includePasswords = true;
    const std::string target = folder / "Drivlet Export.json";
    exportTo(target);
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(changes, 0);
    // Read and write for the owner and nothing for others, since the file holds a password in
    // plain text.
    EXPECT_EQ(testing::modeOf(target), 0600u);
    // The file is read back through the importer instead of being compared as text, so the test
    // does not depend on the JSON layout. The rows come in library order: row 0 is "Projects" with
    // its password, row 1 "Archive" without.
    const ImportPreview preview = PortableLibrary::preview(contentsOf(target), LibraryDocument());
    ASSERT_EQ(preview.rows.size(), 3u);
    ASSERT_TRUE(preview.rows[0].source.password);
    EXPECT_EQ(preview.rows[0].source.password->reveal(), "s3cret pass");
    EXPECT_FALSE(preview.rows[1].source.password);
}

TEST_F(ExportEditorRun, FailuresShowTheirSentenceAndEnableTheSheetAgain) {
    struct Case {
        const char* name;
        // Called after the loop has reset the editor, so a case may change the choice or the
        // password option here without its change being overwritten.
        std::function<std::string()> arrange;  // returns the target
        std::string error;
    };
    // In the expected texts `/` binds tighter than `+`, so the path is formed first and then
    // joined to the sentence. The file URL case expects "gone%20here" to appear decoded, as "gone
    // here".
    const std::vector<Case> cases{
        {"folder as target",
         [&] {
             std::filesystem::create_directory(folder / "taken");
             return folder / "taken";
         },
         // A failed write names where the file was to go, not only the system's reason.
         "Could not save " + folder / "taken" + ": Is a directory."},
        {"missing folder", [&] { return folder / "missing/out.json"; },
         "Could not save " + folder / "missing/out.json" + ": No such file or directory."},
        {"file URL into a missing folder",
         [&] { return "file://" + folder / "gone%20here/out.json"; },
         "Could not save " + folder / "gone here/out.json" + ": No such file or directory."},
        {"not a local file", [] { return std::string("https://example.invalid/out.json"); },
         "Choose a local file for export."},
        {"share deleted while ticked",
         [&] {
             // Adds a fourth id that no share has. The three valid ids do not rescue the export:
             // nothing is written.
             editor->setTicked(Uuid::random(), true);
             return folder / "deleted.json";
         },
         "Choose one or more saved shares to export."},
        {"password unreadable",
         [&] {
             // The password option must be on, otherwise the injected failure would not be reached
             // by this export.
             editor->includePasswords = true;
             credentials->failNext(InMemoryCredentialStore::Call::password);
             return folder / "passwords.json";
         },
         "Could not read the selected passwords from the keyring. Export was not created."},
    };
    // All cases share one editor, so each round starts by restoring the full choice, switching
    // passwords off and zeroing `changes`. `dismissals` is not reset because it has to stay at 0
    // throughout.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor->shown(library.document);
        editor->includePasswords = false;
        changes = 0;
        const std::string target = c.arrange();
        exportTo(target);
        EXPECT_EQ(editor->error, std::optional<std::string>(c.error));
        EXPECT_FALSE(editor->saving);
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(dismissals, 0);
        // A folder is not a regular file, so this also holds for the first case, where "taken"
        // exists.
        EXPECT_FALSE(std::filesystem::is_regular_file(target));
    }
    // Nothing but the folder made by the first case is left behind (no temporary files).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST_F(ExportEditorRun, TheExportFinishesAfterTheSheetIsGone) {
    const std::string target = folder / "late.json";
    const TaskHandle handle =
        spawn(executor, ExportEditor::run(editor, repository, editor->begin(target), executor));
    // Drops the fixture's reference while the export is still pending. The request was already
    // taken by `begin`, so the file is still written, but the dismiss callback must not run any
    // more.
    editor.reset();
    ASSERT_TRUE(executor.runUntil([&] { return handle.done(); }));
    EXPECT_FALSE(handle.error());
    EXPECT_TRUE(std::filesystem::is_regular_file(target));
    EXPECT_EQ(dismissals, 0);
}

}  // namespace
}  // namespace drivlet::ui
