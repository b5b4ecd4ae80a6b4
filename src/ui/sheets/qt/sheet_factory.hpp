#pragma once
// Builds the sheet for each case of the window's editor and for the inspector, given the app
// model: the share editor (its draft from the share with no groups and the case's preset groups),
// the group editor, the import review for the case's preview, the export sheet (no share chosen,
// passwords not included), and the inspector on its opening section. The sheets are window-modal
// dialogs, not yet shown; the caller opens them.

#include <QDialog>
#include <memory>

#include "base/main_executor.hpp"
#include "model/app_model.hpp"
#include "platform/desktop/running_applications.hpp"
#include "ui/main/editor.hpp"
#include "ui/main/inspector_selection.hpp"
#include "ui/share/share_editor_folder_chooser.hpp"

namespace drivlet::ui {

class SaveChooser;

class SheetFactory {
  public:
    // The seams of the sheets' own system dialogs and lookups; each defaults to the live one.
    struct Seams {
        std::shared_ptr<SaveChooser> exportChooser;
        std::shared_ptr<ShareEditorFolderChooser> folderChooser;
        std::shared_ptr<platform::RunningApplications> applications;
    };

    SheetFactory(std::shared_ptr<AppModel> model, MainExecutor& executor, Seams seams = {});

    QDialog* editorSheet(const Editor& editor, QWidget* parent) const;
    QDialog* inspectorSheet(const InspectorSelection& selection, QWidget* parent) const;

  private:
    std::shared_ptr<AppModel> model_;
    MainExecutor& executor_;
    Seams seams_;
};

}  // namespace drivlet::ui
