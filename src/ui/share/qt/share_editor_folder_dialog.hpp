#pragma once
// The live folder chooser of the share editor: Qt's own folder dialog, in the chooser process
// (ui/chooser/host/qt/file_chooser.hpp), the sheet waiting for it as for a modal dialog.

#include <QPointer>
#include <QWidget>

#include "ui/share/share_editor_folder_chooser.hpp"

namespace drivlet {

class ShareEditorFolderDialog final : public ShareEditorFolderChooser {
  public:
    explicit ShareEditorFolderDialog(QWidget* parent) : parent_(parent) {}

    // Folders only, one at a time, new folders allowed, links not resolved; the request's
    // message is the window title, since the dialog has no message line.
    std::optional<std::string> chooseFolder(const Request& request) override;

  private:
    QPointer<QWidget> parent_;
};

}  // namespace drivlet
