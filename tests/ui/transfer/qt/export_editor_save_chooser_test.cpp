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

#include "support/temporary_folder.hpp"

namespace drivlet::ui {
namespace {

class FileDialogSaveChooserTest : public ::testing::Test {
  protected:
    // Runs the chooser; `answer` gets the dialog once it is up, checks it and ends it.
    std::optional<std::string> choose(std::function<void(QFileDialog&)> answer) {
        QTimer::singleShot(0, [&answer] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                ADD_FAILURE() << "no save dialog";
                return;
            }
            answer(*dialog);
        });
        FileDialogSaveChooser chooser;
        return chooser.chooseSaveTarget(
            nullptr, {"Export selected shares and groups without passwords.", "JSON (*.json)",
                      "Drivlet Export.json"});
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

}  // namespace
}  // namespace drivlet::ui
