// The live save chooser: Qt's own save dialog, driven from inside its modal loop.

#include "ui/transfer/qt/export_editor_save_chooser.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <string>

#include "pictures/picture_checks.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"
#include "ui/share/qt/share_editor_folder_dialog.hpp"

namespace drivlet::ui {
namespace {

class FileDialogSaveChooserTest : public ::testing::Test {
  protected:
    // Runs `chooser`; `answer` gets the dialog once it is up, checks it and ends it.
    static std::optional<std::string> choose(FileDialogSaveChooser& chooser,
                                             std::function<void(QFileDialog&)> answer) {
        QTimer::singleShot(0, [&answer] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                ADD_FAILURE() << "no save dialog";
                return;
            }
            answer(*dialog);
        });
        return chooser.chooseSaveTarget(
            nullptr, {"Export selected shares and groups without passwords.", "JSON (*.json)",
                      "Drivlet Export.json"});
    }
    std::optional<std::string> choose(std::function<void(QFileDialog&)> answer) {
        FileDialogSaveChooser chooser;
        return choose(chooser, std::move(answer));
    }

    drivlet::testing::TemporaryFolder folder{"drivlet-save-chooser"};
};

TEST_F(FileDialogSaveChooserTest, AsksForAJsonFileAndAnswersItsFileURL) {
    const auto target = choose([&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Export selected shares and groups without passwords.");
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(dialog.nameFilters(), QStringList{"JSON (*.json)"});
        EXPECT_FALSE(dialog.testOption(QFileDialog::DontConfirmOverwrite));
        ASSERT_EQ(dialog.selectedFiles().size(), 1);
        EXPECT_TRUE(dialog.selectedFiles()[0].endsWith("/Drivlet Export.json"));
        dialog.setDirectory(QString::fromStdString(folder.path().string()));
        dialog.selectFile(QStringLiteral("Office backup"));
        // The dialog's own accept (protected in it) checks the name as the Save button would.
        static_cast<QDialog&>(dialog).accept();
    });
    ASSERT_TRUE(target);
    EXPECT_EQ(*target, QUrl::fromLocalFile(QString::fromStdString(folder / "Office backup.json"))
                           .toString(QUrl::FullyEncoded)
                           .toStdString());
}

TEST_F(FileDialogSaveChooserTest, CancellingAnswersNothing) {
    EXPECT_FALSE(choose([](QFileDialog& dialog) { dialog.reject(); }));
}

// The dialog opens in the user's own folders: the folder of the last export while it can still
// be written, else Documents, else home. Never the folder another dialog of the program showed
// last, such as the root-owned /Volumes of the mount folder chooser.
TEST_F(FileDialogSaveChooserTest, StartsInTheUsersFoldersNotWhereAnotherDialogWasLeft) {
    const std::filesystem::path home = folder.path() / "home";
    const std::filesystem::path documents = home / "Documents";
    const std::filesystem::path exports = folder.path() / "exports";
    const std::filesystem::path elsewhere = folder.path() / "volumes";
    for (const auto& made : {documents, exports, elsewhere})
        std::filesystem::create_directories(made);
    const drivlet::testing::ScopedEnvironment homeVariable("HOME", home.string());
    const drivlet::testing::ScopedEnvironment configVariable("XDG_CONFIG_HOME",
                                                             (home / ".config").string());
    const auto shows = [](const QFileDialog& dialog) {
        return dialog.directory().absolutePath().toStdString();
    };

    // The mount folder chooser was used first and left in another folder.
    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            static_cast<QDialog*>(dialog)->accept();
        } else {
            ADD_FAILURE() << "no folder dialog";
        }
    });
    ShareEditorFolderDialog folders(nullptr);
    ASSERT_EQ(folders.chooseFolder({elsewhere.string(), "Mount Here", "Choose a mount folder"}),
              std::optional<std::string>(elsewhere.string()));

    FileDialogSaveChooser chooser;
    struct Step {
        const char* name;
        std::function<void()> arrange;
        std::filesystem::path expected;
    };
    const Step steps[] = {
        {"first export", [] {}, documents},
        {"after an export into another folder", [] {}, exports},
        {"the last export's folder is gone", [&] { std::filesystem::remove_all(exports); },
         documents},
        {"no Documents folder", [&] { std::filesystem::remove_all(documents); }, home},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.arrange();
        EXPECT_EQ(chooser.startFolder().toStdString(), step.expected.string());
        const auto target = choose(chooser, [&](QFileDialog& dialog) {
            EXPECT_EQ(shows(dialog), step.expected.string());
            if (&step == &steps[0]) {
                const auto picture =
                    drivlet::testing::pictureFolder() / "export-dialog-first-folder.png";
                EXPECT_TRUE(dialog.grab().save(QString::fromStdString(picture.string())));
            }
            EXPECT_TRUE(dialog.selectedFiles().value(0).endsWith("/Drivlet Export.json"));
            if (std::filesystem::is_directory(exports)) {
                dialog.setDirectory(QString::fromStdString(exports.string()));
                dialog.selectFile(QStringLiteral("Drivlet Export"));
                static_cast<QDialog&>(dialog).accept();
            } else {
                dialog.reject();
            }
        });
        EXPECT_EQ(target.has_value(), std::filesystem::is_directory(exports));
    }
}

}  // namespace
}  // namespace drivlet::ui
