#pragma once
// Every sheet and confirmation of the main window, each opened and closed through the window's
// state as the window's own controls do it, and the sheet shown over a window.

#include <QApplication>
#include <QDialog>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/app_model.hpp"
#include "pictures/picture_library.hpp"
#include "transfer/import_test_support.hpp"
#include "transfer/portable_import.hpp"
#include "ui/main/qt/main_window_view.hpp"

namespace drivlet::testing {

struct MainWindowSheet {
    std::string name;
    std::function<void()> open;
    std::function<void()> close;
};

// The sheets over a window whose state is `state`: the inspector and the delete confirmation of
// `share`, the export, a new group, a new share, and the import review of a small file.
inline std::vector<MainWindowSheet> mainWindowSheets(ui::MainViewState& state,
                                                     std::shared_ptr<AppModel> model,
                                                     const Share& share) {
    const std::string file =
        portableFile(3, {fileShare("Media", "nas.local", "bob"), fileShare("Backups", "b", "c")},
                     {fileGroup("Studio", {"Media"})});
    const auto closeEditor = [&state] { state.editor.set(std::nullopt); };
    return {
        {"inspector", [&state, id = share.id] { state.inspector.set(ui::InspectorSelection{id}); },
         [&state] { state.inspector.set(std::nullopt); }},
        {"export", [&state] { state.editor.set(ui::Editor::exportLibrary()); }, closeEditor},
        {"add-group",
         [&state] {
             state.editor.set(ui::Editor::group(ShareGroup{Uuid::random(), "", {}}));
         },
         closeEditor},
        {"add-share",
         [&state] {
             state.editor.set(ui::Editor::share(pictureShare("", ""), true, std::nullopt));
         },
         closeEditor},
        {"import",
         [&state, model, file] {
             state.editor.set(
                 ui::Editor::importLibrary(PortableLibrary::preview(file, model->library.value())));
         },
         closeEditor},
        {"delete-confirmation", [&state, share] { state.deletion.set(ui::Deletion::share(share)); },
         [&state] { state.deletion.set(std::nullopt); }},
    };
}

// The sheet shown over `window`, if one is.
inline QDialog* shownSheet(const QWidget* window) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog != nullptr && dialog->isVisible() && dialog->parentWidget() != nullptr &&
            dialog->parentWidget()->window() == window)
            return dialog;
    }
    return nullptr;
}

}  // namespace drivlet::testing
