#include "ui/transfer/qt/export_editor_save_chooser.hpp"

#include <QFileDialog>
#include <QUrl>

namespace drivlet::ui {

std::optional<std::string> FileDialogSaveChooser::chooseSaveTarget(QWidget* parent,
                                                                   const Request& request) {
    QFileDialog dialog(parent, request.message);
    dialog.setAttribute(Qt::WA_WindowPropagation);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(request.nameFilter);
    // The filter only narrows the listing; the suffix makes the saved file JSON by name too.
    dialog.setDefaultSuffix(QStringLiteral("json"));
    dialog.selectFile(request.proposedName);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QList<QUrl> urls = dialog.selectedUrls();
    if (urls.isEmpty()) return std::nullopt;
    return urls.first().toString(QUrl::FullyEncoded).toStdString();
}

}  // namespace drivlet::ui
