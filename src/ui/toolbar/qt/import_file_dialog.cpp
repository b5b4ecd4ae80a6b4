#include "ui/toolbar/qt/import_file_dialog.hpp"

#include <QFileInfo>
#include <QString>

#include "ui/common/qt/file_chooser.hpp"

namespace drivlet::ui {

namespace {

// The folder of the file last chosen for an import, while this copy runs: the next Import…
// opens there, as Export… opens where the last export went.
std::string& lastImportFolder() {
    static std::string folder;
    return folder;
}

}  // namespace

std::optional<std::string> chooseImportFile(QWidget* parent) {
    // The chooser is modal by design: the action goes on only once it has closed. It runs in the
    // chooser process: a folder it shows may lie on a volume that does not answer, and so may the
    // last import's (only the chooser looks whether it is still there).
    FileChooserRequest request;
    request.kind = FileChooserRequest::Kind::openFile;
    request.title = "Choose a Drivlet export to preview.";
    request.acceptLabel = "Preview";
    request.nameFilters = {"Drivlet export (*.json)"};
    if (!lastImportFolder().empty()) request.startFolders = {lastImportFolder()};
    const std::optional<QString> chosen = runFileChooser(parent, request);
    if (!chosen) return std::nullopt;
    // Where the chosen file lies, from its path alone.
    lastImportFolder() = QFileInfo(*chosen).absolutePath().toStdString();
    return chosen->toStdString();
}

}  // namespace drivlet::ui
