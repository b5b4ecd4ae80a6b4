// The live save chooser: the chooser program's save dialog (the tests' stand-in, which drives it
// as a user would), asked and answered through the application's end.

#include "ui/transfer/qt/export_editor_save_chooser.hpp"

#include <gtest/gtest.h>

#include <QUrl>
#include <filesystem>
#include <string>

#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"
#include "ui/chooser/host/qt/file_chooser.hpp"

namespace drivlet::ui {
namespace {

using drivlet::testing::ScopedEnvironment;

class FileDialogSaveChooserTest : public ::testing::Test {
  protected:
    FileDialogSaveChooserTest() { useFileChooserProgram(QStringLiteral(DRIVLET_STAND_IN_CHOOSER)); }
    ~FileDialogSaveChooserTest() override { useFileChooserProgram(QString()); }

    // Runs `chooser` with the stand-in driven as `how` says.
    static std::optional<std::string> choose(FileDialogSaveChooser& chooser,
                                             const std::string& how) {
        const ScopedEnvironment driven("DRIVLET_STAND_IN_CHOOSER", how);
        return chooser.chooseSaveTarget(
            nullptr, {"Export selected shares and groups without passwords.", "JSON (*.json)",
                      "Drivlet Export.json"});
    }

    static std::string urlOf(const std::filesystem::path& path) {
        return QUrl::fromLocalFile(QString::fromStdString(path.string()))
            .toString(QUrl::FullyEncoded)
            .toStdString();
    }

    drivlet::testing::TemporaryFolder folder{"drivlet-save-chooser"};
};

TEST_F(FileDialogSaveChooserTest, AnswersTheTypedNameAsAJsonFileURLAndNothingWhenCancelled) {
    FileDialogSaveChooser chooser;
    EXPECT_EQ(choose(chooser, "type=" + (folder.path() / "Office backup").string()),
              urlOf(folder.path() / "Office backup.json"));
    EXPECT_EQ(choose(chooser, "cancel-after=0"), std::nullopt);
}

// The dialog opens in the user's own folders: the folder of the last export while it can still
// be written, else Documents, else home. Accepted as it opens, it answers the proposed name in
// the folder it opened in.
TEST_F(FileDialogSaveChooserTest, StartsInTheUsersFoldersNotWhereAnotherDialogWasLeft) {
    const std::filesystem::path home = folder.path() / "home";
    const std::filesystem::path documents = home / "Documents";
    const std::filesystem::path exports = folder.path() / "exports";
    for (const auto& made : {documents, exports}) std::filesystem::create_directories(made);
    const ScopedEnvironment homeVariable("HOME", home.string());
    const ScopedEnvironment configVariable("XDG_CONFIG_HOME", (home / ".config").string());

    FileDialogSaveChooser chooser;
    EXPECT_EQ(choose(chooser, "accept"), urlOf(documents / "Drivlet Export.json"));
    EXPECT_EQ(choose(chooser, "type=" + (exports / "Drivlet Export").string()),
              urlOf(exports / "Drivlet Export.json"));
    EXPECT_EQ(choose(chooser, "accept"), urlOf(exports / "Drivlet Export.json"));
    std::filesystem::remove_all(exports);
    EXPECT_EQ(choose(chooser, "accept"), urlOf(documents / "Drivlet Export.json"));
    std::filesystem::remove_all(documents);
    EXPECT_EQ(choose(chooser, "accept"), urlOf(home / "Drivlet Export.json"));
}

}  // namespace
}  // namespace drivlet::ui
