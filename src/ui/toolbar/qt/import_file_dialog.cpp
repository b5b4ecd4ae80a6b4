#include "ui/toolbar/qt/import_file_dialog.hpp"

#include <QDir>
#include <QFileInfo>

#include "ui/chooser/host/qt/file_chooser.hpp"

namespace drivlet::ui {

namespace {

// The folder of the file chosen last, where the next Import… opens, as Export… does: a user
// imports from where the exports lie.
QString& lastImportFolder() {
    static QString folder;
    return folder;
}

}  // namespace

std::optional<std::string> chooseImportFile(QWidget* parent) {
    // The chooser is modal by design: the action goes on only once it has closed. It runs in the
    // chooser process: a folder it shows may lie on a volume that does not answer.
    FileChooserRequest request;
    request.kind = FileChooserRequest::Kind::openFile;
    request.title = "Choose a Drivlet export to preview.";
    request.acceptLabel = "Preview";
    request.nameFilters = {"Drivlet export (*.json)"};
    // The last folder may lie on a volume that does not answer: only the chooser looks at it.
    request.startFolders = {lastImportFolder().toStdString(), QDir::homePath().toStdString()};
    const std::optional<QString> chosen = runFileChooser(parent, request);
    if (!chosen) return std::nullopt;
    // Where the chosen file lies, from its path alone.
    lastImportFolder() = QFileInfo(*chosen).absolutePath();
    return chosen->toStdString();
}

}  // namespace drivlet::ui
