#include "ui/toolbar/qt/import_file_dialog.hpp"

#include <QFileDialog>
#include <QStringList>

namespace drivlet::ui {

std::optional<std::string> chooseImportFile(QWidget* parent) {
    // The chooser is modal by design: the action goes on only once it has closed.
    QFileDialog dialog(parent);
    dialog.setAttribute(Qt::WA_WindowPropagation);
    dialog.setWindowTitle(QStringLiteral("Choose a Drivlet export to preview."));
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Preview"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters(QStringList{QStringLiteral("Drivlet export (*.json)")});
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const auto files = dialog.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return files.front().toStdString();
}

}  // namespace drivlet::ui
