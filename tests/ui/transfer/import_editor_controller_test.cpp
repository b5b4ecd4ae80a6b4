/*
 * Drives the import editor without any widgets: portable file text is previewed against the
 * model's current library, a controller is made from that preview, and choices go in through its
 * setters. Results come back from its getters, its signals and presentImportRow, which reads the
 * controller's preview and review for one row. The library has to be loaded before the preview is
 * made, so each test calls startAndLoad before open. Saving and library changes finish on the
 * executor, so those tests wait for a condition before checking the outcome.
 */
#include "ui/transfer/import_editor_controller.hpp"

#include <gtest/gtest.h>

#include "library/library_document_codec.hpp"
#include "model/model_fixture.hpp"
#include "transfer/import_test_support.hpp"
#include "transfer/portable_import.hpp"
#include "ui/transfer/import_row_presentation.hpp"

namespace drivlet {
namespace {

using testing::fileShare;
using testing::portableFile;
using Json = json::Json;

class ImportEditorControllerTest : public testing::ModelTest {
  protected:
    // Previews against the library as it stands at this call, so saved shares and passwords must
    // be in place and loaded first. Each call makes a new counter that its lambda co-owns, so a
    // test that opens several controllers never mixes their dismissals.
    std::shared_ptr<ImportEditorController> open(const std::string& file) {
        auto controller =
            ImportEditorController::make(model, PortableLibrary::preview(file, *model->library));
        dismissals = std::make_shared<int>(0);
        connection = controller->dismissed.connect([count = dismissals] { ++*count; });
        return controller;
    }
    std::shared_ptr<int> dismissals;
    Connection connection;
};

TEST_F(ImportEditorControllerTest, PresentationAndSheetSizeFollowTheFile) {
    startAndLoad();
    std::vector<Json> four, five;
    // Indexes 0 to 3 go into both lists and index 4 only into the second, giving S0 to S3 and S0
    // to S4. Four rows open as cards and five as a table, which pins the switch between them.
    for (int i = 0; i < 5; ++i) {
        (i < 4 ? four : five).push_back(fileShare("S" + std::to_string(i)));
        if (i < 4) five.push_back(fileShare("S" + std::to_string(i)));
    }
    EXPECT_EQ(open(portableFile(3, four))->presentation(), ImportPresentationMode::cards);
    auto table = open(portableFile(3, five));
    EXPECT_EQ(table->presentation(), ImportPresentationMode::table);

    auto empty =
        open(portableFile(3, {}, {testing::fileGroup("A", {}), testing::fileGroup("B", {})}));
    EXPECT_EQ(empty->emptyFileText(), "This file contains 2 empty groups.");
    EXPECT_EQ(empty->selectedCountText(), "0 of 0 shares selected");
    // Nothing is selected here, yet the two empty groups alone are enough to import.
    EXPECT_TRUE(empty->canImport());
    empty->setPresentation(ImportPresentationMode::table);  // no rows: the picker is off
    EXPECT_EQ(empty->presentation(), ImportPresentationMode::cards);
    EXPECT_EQ(open(portableFile(3, {}, {testing::fileGroup("A", {})}))->emptyFileText(),
              "This file contains 1 empty group.");

    struct Case {
        ImportPresentationMode mode;
        std::optional<ImportSheetSize> screen;
        int width, height;
    };
    // An 800 wide screen gives 720, which is 80 less, while a large screen stops at 1260 for the
    // table. The 600 by 400 screen gets 620 by 460, more than it has, so there is a lower bound.
    // Without a screen the table is 770 high, not the 790 it reaches on a tall one.
    const Case cases[] = {
        {ImportPresentationMode::table, ImportSheetSize{800, 800}, 720, 720},
        {ImportPresentationMode::cards, ImportSheetSize{800, 800}, 720, 700},
        {ImportPresentationMode::table, ImportSheetSize{2000, 1200}, 1260, 790},
        {ImportPresentationMode::cards, ImportSheetSize{600, 400}, 620, 460},
        {ImportPresentationMode::table, std::nullopt, 1260, 770},
        {ImportPresentationMode::cards, std::nullopt, 900, 700},
    };
    for (const Case& c : cases) {
        const ImportSheetSize size = importSheetSize(c.mode, c.screen);
        EXPECT_EQ(size.width, c.width);
        EXPECT_EQ(size.height, c.height);
    }
}

TEST_F(ImportEditorControllerTest, ActionChangesCloseTheReviewButNotTheMountAtEditor) {
    Share saved = testing::makeShare("Media", "nas", "ann");
    writeLibrary({saved});
    credentials->passwords[saved.id] = "old";
    startAndLoad();
    // Row 0 matches the saved share except for its user name, bob against ann, so replacing it
    // needs approval before the saved password is reused. Row 1 has no saved counterpart.
    auto controller = open(portableFile(3, {fileShare("Media", "nas", "bob"), fileShare("B")}));
    std::vector<std::size_t> redrawn;
    auto rows = controller->rowChanged.connect([&](std::size_t i) { redrawn.push_back(i); });

    controller->chooseRowAction(0, "replace");
    EXPECT_EQ(presentImportRow(controller->preview(), controller->review(), 0).passwordStatus,
              ImportPasswordStatus::review);
    EXPECT_FALSE(controller->canImport());
    controller->setReviewingIndex(0);
    controller->setEditingMountAtIndex(1);
    controller->setReuseApproved(0, true);  // the check box keeps the review open
    EXPECT_EQ(controller->reviewingIndex(), 0u);
    EXPECT_EQ(presentImportRow(controller->preview(), controller->review(), 0).passwordStatus,
              ImportPasswordStatus::approved);
    EXPECT_TRUE(controller->canImport());

    // Drops what the earlier calls reported, so the list holds only the effect of the next action.
    redrawn.clear();
    controller->chooseRowAction(1, "skip");
    EXPECT_EQ(redrawn, std::vector<std::size_t>{1});  // one row only
    EXPECT_EQ(controller->reviewingIndex(), std::nullopt);
    EXPECT_EQ(controller->editingMountAtIndex(), 1u);
    EXPECT_EQ(controller->selectedCountText(), "1 of 2 shares selected");
}

TEST_F(ImportEditorControllerTest, ALibraryChangeElsewhereReachesTheChecks) {
    Share saved = testing::makeShare("Media", "nas", "bob");
    writeLibrary({saved});
    credentials->passwords[saved.id] = "old";
    startAndLoad();
    auto controller = open(portableFile(3, {fileShare("Media", "nas", "bob")}));
    controller->chooseRowAction(0, "replace");
    EXPECT_EQ(presentImportRow(controller->preview(), controller->review(), 0).passwordStatus,
              ImportPasswordStatus::keepSaved);
    int rowsChanged = 0;
    auto all = controller->rowsChanged.connect([&] { ++rowsChanged; });

    Share edited = saved;
    edited.username = "carl";
    model->library.set(LibraryDocument({edited}, {}));
    // The wait lets the change reach the controller through the executor. The saved user is now
    // carl while the file still says bob, so a password that was simply kept needs review again.
    executor.runUntil([&] { return rowsChanged > 0; }, 1.0);
    EXPECT_EQ(presentImportRow(controller->preview(), controller->review(), 0).passwordStatus,
              ImportPasswordStatus::review);
    EXPECT_TRUE(controller->review().hasPendingReuseApproval(controller->preview()));
}

TEST_F(ImportEditorControllerTest, ImportAppliesOnceAndAFailureKeepsTheEdits) {
    startAndLoad();
    auto controller = open(portableFile(3, {fileShare("One"), fileShare("Two", "nas2")}));
    controller->setPasswordText(0, SecretString("p1"));
    controller->setPasswordText(1, SecretString("p2"));
    const auto before = file->contents;
    // The first password is stored before the second fails, so there is a real change to undo when
    // the store is checked for being empty.
    credentials->failNext(testing::InMemoryCredentialStore::Call::save, 1, 1);  // the second write

    controller->runImport();
    EXPECT_TRUE(controller->saving());
    controller->setIncluded(0, false);  // ignored while saving
    EXPECT_TRUE(controller->preview().rows[0].passwordOverride.has_value());
    ASSERT_TRUE(waitFor([&] { return !controller->saving(); }));
    EXPECT_EQ(controller->error(), "Import failed. Any attempted keyring changes were restored.");
    EXPECT_EQ(*dismissals, 0);
    EXPECT_TRUE(controller->canImport());
    EXPECT_EQ(file->contents, before);
    EXPECT_TRUE(credentials->passwords.empty());

    // Runs again without retyping, which succeeds only if both passwords survived the failure.
    controller->runImport();
    EXPECT_EQ(controller->error(), std::nullopt);  // cleared by the press
    ASSERT_TRUE(waitFor([&] { return *dismissals == 1; }));
    // Saving stays on after success, so the controller does not become ready for a second import
    // while it closes.
    EXPECT_TRUE(controller->saving());
    ASSERT_EQ(model->library->shares.size(), 2u);
    EXPECT_EQ(credentials->passwords.at(model->library->shares[0].id), "p1");
    EXPECT_EQ(credentials->passwords.at(model->library->shares[1].id), "p2");
}

}  // namespace
}  // namespace drivlet
