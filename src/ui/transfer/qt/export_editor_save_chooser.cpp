#include "ui/transfer/qt/export_editor_save_chooser.hpp"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

#include "ui/common/qt/file_chooser.hpp"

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
    FileChooserRequest chooser;
    chooser.kind = FileChooserRequest::Kind::saveFile;
    chooser.title = request.message;
    chooser.nameFilters = QStringList{request.nameFilter};
    // The filter only narrows the listing; the suffix makes the saved file JSON by name too.
    chooser.defaultSuffix = QStringLiteral("json");
    chooser.proposedName = request.proposedName;
    // As startFolder() says, looked at by the chooser: the last folder may lie on a volume that
    // does not answer.
    chooser.startFolders = QStringList{
        lastFolder_, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
        QDir::homePath()};
    const std::optional<QString> chosen = runFileChooser(parent, chooser);
    if (!chosen) return std::nullopt;
    const QUrl url(*chosen, QUrl::StrictMode);
    // Where the chosen file lies, from its path alone.
    if (url.isLocalFile()) lastFolder_ = QFileInfo(url.toLocalFile()).absolutePath();
    return chosen->toStdString();
}

}  // namespace drivlet::ui
