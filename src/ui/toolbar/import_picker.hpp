#pragma once
// "Import…": the user chooses an export file, its bytes are read within the size limit and
// previewed against the library, and the import editor is asked to show the preview. Every
// failure becomes the model's notice and leaves the window's state as it was.
#include <functional>
#include <optional>
#include <string>

#include "model/app_model.hpp"
#include "ui/main/main_view_state.hpp"

namespace drivlet::ui {

// Asks the user for one export file; none when the user cancels. The application shows a modal
// file dialog; tests script the answer.
using ImportFileChooser = std::function<std::optional<std::string>()>;

// Returns whether the preview was stored in `state.editor`.
bool importLibrary(const ImportFileChooser& choose, AppModel& model, MainViewState& state);

}  // namespace drivlet::ui
