#include "ui/share/qt/share_editor_folder_dialog.hpp"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include "ui/common/qt/file_chooser.hpp"

namespace drivlet {

QString ShareEditorFolderDialog::startFolder(const Request& request) {
    // The folder the request names when it is one; otherwise the home folder, never the folder
    // the program happened to be started in.
    if (request.startFolder) {
        const QString folder = QString::fromStdString(*request.startFolder);
        if (QFileInfo(folder).isDir()) return folder;
    }
    return QDir::homePath();
}

std::optional<std::string> ShareEditorFolderDialog::chooseFolder(const Request& request) {
    ui::FileChooserRequest chooser;
    chooser.kind = ui::FileChooserRequest::Kind::folder;
    chooser.title = QString::fromStdString(request.message);
    chooser.acceptLabel = QString::fromStdString(request.confirmLabel);
    // The chooser looks whether the folder is there (it may lie on a volume that does not
    // answer), else opens on the home folder, as startFolder() says.
    if (request.startFolder) chooser.startFolders << QString::fromStdString(*request.startFolder);
    const std::optional<QString> chosen = ui::runFileChooser(parent_, chooser);
    if (!chosen) return std::nullopt;
    return chosen->toStdString();
}

}  // namespace drivlet
