#pragma once
// Where the export sheet asks for its target file. The live chooser runs Qt's save dialog in the
// chooser process (ui/chooser/host/qt/file_chooser.hpp), waited for as a modal dialog; tests script
// the answer instead of driving a nested event loop.

#include <QString>
#include <optional>
#include <string>

class QWidget;

namespace drivlet::ui {

class SaveChooser {
  public:
    struct Request {
        QString message;       // shown as the dialog's title
        QString nameFilter;    // "JSON (*.json)"
        QString proposedName;  // "Drivlet Export.json"
    };

    virtual ~SaveChooser() = default;

    // The chosen target as a "file:" URL, or none when the user cancelled.
    virtual std::optional<std::string> chooseSaveTarget(QWidget* parent,
                                                        const Request& request) = 0;
};

// The chooser's save dialog: it keeps the ".json" suffix and asks before replacing an existing
// file. It starts in the user's own folders, never in whatever folder another dialog of the
// program showed last (the mount folder chooser's /Volumes, which the user cannot write): the
// folder of the last file chosen here while the user can still write into it, else the
// Documents folder, else the home folder.
class FileDialogSaveChooser final : public SaveChooser {
  public:
    std::optional<std::string> chooseSaveTarget(QWidget* parent, const Request& request) override;

  private:
    QString lastFolder_;
};

}  // namespace drivlet::ui
