#include "ui/transfer/qt/export_editor_save_chooser.hpp"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include "ui/chooser/host/qt/file_chooser.hpp"

namespace drivlet::ui {

std::optional<std::string> FileDialogSaveChooser::chooseSaveTarget(QWidget* parent,
                                                                   const Request& request) {
    FileChooserRequest chooser;
    chooser.kind = FileChooserRequest::Kind::saveFile;
    chooser.title = request.message.toStdString();
    chooser.nameFilters = {request.nameFilter.toStdString()};
    // The filter only narrows the listing; the suffix makes the saved file JSON by name too.
    chooser.defaultSuffix = "json";
    chooser.proposedName = request.proposedName.toStdString();
    // The chooser opens in the first of these it may write into: the last folder (which may lie
    // on a volume that does not answer, so only the chooser looks at it), else Documents, else
    // the home folder.
    chooser.startFolders = {
        lastFolder_.toStdString(),
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString(),
        QDir::homePath().toStdString()};
    const std::optional<QString> chosen = runFileChooser(parent, chooser);
    if (!chosen) return std::nullopt;
    const QUrl url(*chosen, QUrl::StrictMode);
    // Where the chosen file lies, from its path alone.
    if (url.isLocalFile()) lastFolder_ = QFileInfo(url.toLocalFile()).absolutePath();
    return chosen->toStdString();
}

}  // namespace drivlet::ui
