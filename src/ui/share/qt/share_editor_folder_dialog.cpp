#include "ui/share/qt/share_editor_folder_dialog.hpp"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QString>
#include <QStringList>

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
    QFileDialog dialog(parent_);
    dialog.setAttribute(Qt::WA_WindowPropagation);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks |
                      QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(request.confirmLabel));
    dialog.setWindowTitle(QString::fromStdString(request.message));
    dialog.setDirectory(startFolder(request));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.front().toStdString();
}

}  // namespace drivlet
