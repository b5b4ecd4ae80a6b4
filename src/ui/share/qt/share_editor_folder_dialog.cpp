#include "ui/share/qt/share_editor_folder_dialog.hpp"

#include "ui/chooser/host/qt/file_chooser.hpp"

namespace drivlet {

std::optional<std::string> ShareEditorFolderDialog::chooseFolder(const Request& request) {
    ui::FileChooserRequest chooser;
    chooser.kind = ui::FileChooserRequest::Kind::folder;
    chooser.title = request.message;
    chooser.acceptLabel = request.confirmLabel;
    // The chooser looks whether the folder is there (it may lie on a volume that does not
    // answer), else opens on the home folder.
    if (request.startFolder) chooser.startFolders.push_back(*request.startFolder);
    const std::optional<QString> chosen = ui::runFileChooser(parent_, chooser);
    if (!chosen) return std::nullopt;
    return chosen->toStdString();
}

}  // namespace drivlet
