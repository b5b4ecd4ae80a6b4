#include "ui/share/qt/share_editor_folder_dialog.hpp"

#include <QFileDialog>
#include <QString>
#include <QStringList>

namespace drivlet {

std::optional<std::string> ShareEditorFolderDialog::chooseFolder(const Request& request) {
    QFileDialog dialog(parent_);
    dialog.setAttribute(Qt::WA_WindowPropagation);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks |
                      QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(request.confirmLabel));
    dialog.setWindowTitle(QString::fromStdString(request.message));
    if (request.startFolder) dialog.setDirectory(QString::fromStdString(*request.startFolder));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.front().toStdString();
}

}  // namespace drivlet
