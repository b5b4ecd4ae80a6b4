/*
 * Runs importLibrary with a picker that returns a fixed path and checks its two outcomes: an
 * import editor in the view state, or a notice in the model with the editor left as it was. The
 * fixture owns a temporary folder, a hand-driven executor, a model and a view state. Input is
 * written to the folder, chosen through pick, and the executor is then run until an editor or a
 * notice appears. Refusals that come from the preview are compared with the text the preview
 * throws for the same bytes, so its wording is not repeated here.
 */
#include "ui/toolbar/import_picker.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>

#include "base/manual_executor.hpp"
#include "model/composition_root.hpp"
#include "support/temporary_folder.hpp"
#include "transfer/portable_import.hpp"
#include "transfer/portable_library.hpp"

namespace drivlet::ui {
namespace {

using testing::TemporaryFolder;

class ImportPickerTest : public ::testing::Test {
  protected:
    ImportPickerTest()
        : graph(makeTestHostGraph(executor, folder.path().string())),
          model(graph.model),
          state(MainViewState::make(nullptr)) {}

    // A valid export of one share, padded with trailing white space to `size` bytes.
    std::string exportFile(std::size_t size) {
        Share share;
        share.id = Uuid::random();
        share.name = "Media";
        share.server = "nas.local";
        share.shareName = "media";
        share.username = "alice";
        share.mountFolderName = "media";
        auto bytes =
            PortableLibrary::exportLibrary(LibraryDocument::currentVersion, {share}, {}, {});
        // resize would cut the JSON short if the export were longer than `size`. Spaces after the
        // closing brace leave the JSON valid, so the length is the one thing that varies.
        EXPECT_LE(bytes.size(), size);
        bytes.resize(size, ' ');
        return write("export.json", bytes);
    }

    std::string write(const std::string& name, const std::string& bytes) {
        const auto path = (folder.path() / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Chooses `path`, then lets the read (in a child process, as the application does) and the
    // preview finish; whether the preview was stored.
    bool pick(std::optional<std::string> path) {
        // A false return leaves before the executor is run, as there may be no editor or notice to
        // wait for.
        if (!importLibrary([&] { return path; }, model, state, executor)) return false;
        EXPECT_TRUE(executor.runUntil(
            [&] { return state->editor.value().has_value() || model->notice.value(); }, 30.0));
        // With no editor open the export editor stands in; it is not an ImportCase, so the answer
        // is false.
        return std::holds_alternative<Editor::ImportCase>(
            state->editor.value().value_or(Editor::exportLibrary()).value());
    }

    // The text the preview itself gives for the bytes.
    std::string previewError(const std::string& bytes) {
        try {
            PortableLibrary::preview(bytes, model->library.value());
        } catch (const std::exception& error) {
            return error.what();
        }
        ADD_FAILURE() << "the preview took the bytes";
        return {};
    }

    void expectRefused(const std::string& notice) {
        EXPECT_EQ(model->notice.value(), notice);
        EXPECT_FALSE(state->editor.value());
    }

    // The order of these members matters: graph is built from the executor and the folder's path,
    // and model is taken from graph. Destruction runs in reverse, so the folder outlasts what was
    // built on it.
    TemporaryFolder folder{"ui-import-picker"};
    ManualExecutor executor;
    AppModelGraph graph;
    std::shared_ptr<AppModel> model;
    std::shared_ptr<MainViewState> state;
};

TEST_F(ImportPickerTest, AFileOfExactlyTheLimitIsPreviewedAndOpensTheImportEditor) {
    EXPECT_TRUE(pick(exportFile(5'000'000)));
    ASSERT_TRUE(state->editor.value());
    const auto* imported = std::get_if<Editor::ImportCase>(&state->editor.value()->value());
    ASSERT_TRUE(imported);
    ASSERT_EQ(imported->preview.rows.size(), 1u);
    EXPECT_FALSE(model->notice.value());
}

TEST_F(ImportPickerTest, AFileOneByteOverTheLimitSetsTheNoticeAndOpensNothing) {
    EXPECT_FALSE(pick(exportFile(5'000'001)));
    expectRefused("The import file is too large (maximum 5 MB).");
}

TEST_F(ImportPickerTest, AFifoIsReadWithoutWaitingAndRefusedByThePreview) {
    const auto path = (folder.path() / "pipe.json").string();
    // Nothing opens this pipe for writing, so a blocking open for reading would hang.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_FALSE(pick(path));
    expectRefused(previewError(""));
}

TEST_F(ImportPickerTest, AnEndlessDeviceIsCutOffAtTheLimit) {
    // This device never reports an end of file, so the read can stop only by its own limit.
    EXPECT_FALSE(pick("/dev/zero"));
    expectRefused("The import file is too large (maximum 5 MB).");
}

TEST_F(ImportPickerTest, AFileThatIsNotAnExportSetsThePreviewsText) {
    const std::string bytes = R"({"shares":"none"})";
    EXPECT_FALSE(pick(write("other.json", bytes)));
    expectRefused(previewError(bytes));
}

TEST_F(ImportPickerTest, AMissingFileSetsTheSystemsText) {
    EXPECT_FALSE(pick((folder.path() / "gone.json").string()));
    ASSERT_TRUE(model->notice.value());
    EXPECT_NE(model->notice.value()->find("No such file"), std::string::npos);
    EXPECT_FALSE(state->editor.value());
}

TEST_F(ImportPickerTest, CancellingChangesNothing) {
    // An editor is already open, so the test also shows that cancelling does not close it.
    state->editor.set(Editor::exportLibrary());
    EXPECT_FALSE(pick(std::nullopt));
    EXPECT_FALSE(model->notice.value());
    EXPECT_EQ(state->editor.value(), Editor::exportLibrary());
}

}  // namespace
}  // namespace drivlet::ui
