#include "ui/toolbar/import_picker.hpp"

#include <exception>

#include "transfer/portable_import.hpp"
#include "ui/toolbar/import_file_reader.hpp"

namespace drivlet::ui {

bool importLibrary(const ImportFileChooser& choose, AppModel& model, MainViewState& state) {
    const auto path = choose ? choose() : std::nullopt;
    if (!path || path->empty()) return false;
    std::optional<ImportPreview> preview;
    try {
        const auto bytes = readImportFile(*path);
        preview = PortableLibrary::preview(bytes, model.library.value());
    } catch (const std::exception& error) {
        model.notice.set(std::string(error.what()));
        return false;
    }
    state.editor.set(Editor::importLibrary(std::move(*preview)));
    return true;
}

}  // namespace drivlet::ui
