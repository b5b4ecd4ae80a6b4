/*
 * Builds the toolbar, the empty state and the bottom bar over one window and attaches each; the
 * import chooser is settled first because two of them need it.
 */
#include "ui/toolbar/qt/toolbar_installer.hpp"

#include <QPointer>

#include "ui/main/qt/detail_column_view.hpp"
#include "ui/main/qt/main_window_view.hpp"
#include "ui/table/qt/share_empty_state_view.hpp"
#include "ui/toolbar/qt/bottom_bar_view.hpp"
#include "ui/toolbar/qt/import_file_dialog.hpp"
#include "ui/toolbar/qt/library_empty_state_view.hpp"
#include "ui/toolbar/qt/main_toolbar_view.hpp"

namespace drivlet::ui {

ToolbarParts installToolbar(MainWindowView& window, std::function<void()> openSettings,
                            ImportFileChooser chooseFile) {
    if (!chooseFile) {
        // The guard turns null once the window is destroyed, so a late call answers with no file.
        chooseFile = [guard = QPointer<MainWindowView>(&window)]() -> std::optional<std::string> {
            if (!guard) return std::nullopt;
            return chooseImportFile(guard->window());
        };
    }
    auto* toolbar = new MainToolbarView(window, std::move(openSettings), chooseFile);
    window.addToolbarEntry(toolbar);

    DetailColumnView* detail = window.detailColumn();
    auto* empty = new LibraryEmptyStateView(window, chooseFile);
    // The search sees the table's empty view only if it already sits under the detail column, so
    // install the table before calling this.
    if (auto* tableEmpty = detail->findChild<ShareEmptyStateView*>())
        tableEmpty->setLibraryEmptyState(empty);
    else
        detail->setEmptyStateWidget(empty);
    auto* bottom = new BottomBarView(window);
    detail->setBottomBarWidget(bottom);
    return {toolbar, empty, bottom};
}

}  // namespace drivlet::ui
