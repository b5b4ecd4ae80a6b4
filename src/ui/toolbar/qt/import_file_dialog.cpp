#include "ui/toolbar/qt/import_file_dialog.hpp"

#include "ui/common/qt/file_chooser.hpp"

namespace drivlet::ui {

std::optional<std::string> chooseImportFile(QWidget* parent) {
    // The chooser is modal by design: the action goes on only once it has closed. It runs in the
    // chooser process: a folder it shows may lie on a volume that does not answer.
    FileChooserRequest request;
    request.kind = FileChooserRequest::Kind::openFile;
    request.title = "Choose a Drivlet export to preview.";
    request.acceptLabel = "Preview";
    request.nameFilters = {"Drivlet export (*.json)"};
    const std::optional<QString> chosen = runFileChooser(parent, request);
    if (!chosen) return std::nullopt;
    return chosen->toStdString();
}

}  // namespace drivlet::ui
