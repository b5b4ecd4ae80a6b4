#pragma once
// "Import…": the user chooses an export file, its bytes are read within the size limit and
// previewed against the library, and the import editor is asked to show the preview. Every
// failure becomes the model's notice and leaves the window's state as it was.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/main_executor.hpp"
#include "base/task.hpp"
#include "model/app_model.hpp"
#include "ui/main/main_view_state.hpp"

namespace drivlet::ui {

// Asks the user for one export file; none when the user cancels. The application shows a modal
// file dialog; tests script the answer.
using ImportFileChooser = std::function<std::optional<std::string>()>;
// Reads the chosen file, off the main thread; throws what the read throws. The application reads
// in a child process (readImportFileInChild), for the file may lie on a volume that stops
// answering.
using ImportFileRead = std::function<std::string(const std::string& path)>;

// Asks for the file, and once one is chosen starts the task that reads and previews it on
// `executor`: the window, the tray and drivlet-cli go on while the file is read. Returns
// whether a file was chosen.
bool importLibrary(const ImportFileChooser& choose, const std::shared_ptr<AppModel>& model,
                   const std::shared_ptr<MainViewState>& state, MainExecutor& executor,
                   ImportFileRead read = {});

// Reads the file and previews it: the preview in `state->editor`, or the failure as the model's
// notice. Returns whether the preview was stored. Holds model and state only across its read.
Task<bool> previewImportFile(std::string path, std::weak_ptr<AppModel> model,
                             std::weak_ptr<MainViewState> state, ImportFileRead read);

}  // namespace drivlet::ui
