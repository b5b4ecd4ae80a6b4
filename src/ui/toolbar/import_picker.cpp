/*
 * Asks for a file, has it read away from the main thread and hands its preview to the editor.
 * importLibrary asks and spawns the task; previewImportFile waits for the bytes, then looks up the
 * model and the window's state, and ends in a stored preview or a notice.
 */
#include "ui/toolbar/import_picker.hpp"

#include <exception>

#include "transfer/portable_import.hpp"
#include "ui/toolbar/import_file_reader.hpp"

namespace drivlet::ui {

bool importLibrary(const ImportFileChooser& choose, const std::shared_ptr<AppModel>& model,
                   const std::shared_ptr<MainViewState>& state, MainExecutor& executor,
                   ImportFileRead read) {
    const auto path = choose ? choose() : std::nullopt;
    if (!path || path->empty()) return false;
    if (!read) read = readImportFileInChild;
    spawn(executor, previewImportFile(*path, model, state, std::move(read)));
    return true;
}

Task<bool> previewImportFile(std::string path, std::weak_ptr<AppModel> model,
                             std::weak_ptr<MainViewState> state, ImportFileRead read) {
    std::string bytes;
    std::exception_ptr failure;
    try {
        auto reading = offload([read = std::move(read), path] { return read(path); });
        bytes = co_await reading;
    } catch (...) {
        failure = std::current_exception();
    }
    // Locked after the read, so that a slow read keeps neither alive; if either has gone, the
    // result is dropped without a notice.
    const std::shared_ptr<AppModel> liveModel = model.lock();
    const std::shared_ptr<MainViewState> liveState = state.lock();
    if (!liveModel || !liveState) co_return false;
    std::optional<ImportPreview> preview;
    try {
        // A failed read is thrown again here, so it becomes a notice through the same handler as a
        // failed preview.
        if (failure) std::rethrow_exception(failure);
        preview = PortableLibrary::preview(bytes, liveModel->library.value());
    } catch (const std::exception& error) {
        liveModel->notice.set(std::string(error.what()));
        co_return false;
    }
    liveState->editor.set(Editor::importLibrary(std::move(*preview)));
    co_return true;
}

}  // namespace drivlet::ui
