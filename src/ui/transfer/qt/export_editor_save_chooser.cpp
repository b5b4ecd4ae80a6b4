#include "ui/transfer/qt/export_editor_save_chooser.hpp"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

namespace drivlet::ui {

namespace {

bool canSaveInto(const QString& folder) {
    const QFileInfo info(folder);
    return !folder.isEmpty() && info.isDir() && info.isWritable();
}

}  // namespace

QString FileDialogSaveChooser::startFolder() const {
    if (canSaveInto(lastFolder_)) return lastFolder_;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (canSaveInto(documents)) return documents;
    return QDir::homePath();
}

std::optional<std::string> FileDialogSaveChooser::chooseSaveTarget(QWidget* parent,
                                                                   const Request& request) {
    QFileDialog dialog(parent, request.message);
    dialog.setAttribute(Qt::WA_WindowPropagation);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(request.nameFilter);
    // The filter only narrows the listing; the suffix makes the saved file JSON by name too.
    dialog.setDefaultSuffix(QStringLiteral("json"));
    dialog.setDirectory(startFolder());
    dialog.selectFile(request.proposedName);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QList<QUrl> urls = dialog.selectedUrls();
    if (urls.isEmpty()) return std::nullopt;
    if (urls.first().isLocalFile())
        lastFolder_ = QFileInfo(urls.first().toLocalFile()).absolutePath();
    return urls.first().toString(QUrl::FullyEncoded).toStdString();
}

}  // namespace drivlet::ui
