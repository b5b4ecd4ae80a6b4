#pragma once
// The main window's toolbar entries, in order: the bulk mount button ("Mount All" / "Mount
// Group", Ctrl+Shift+M), the primary "Add Share" button (Ctrl+N), the appearance menu with its
// "Appearance" and "Row Spacing" pickers, and the "More" menu. They redraw after every refresh
// of the window, and an open menu is updated in place.

#include <QWidget>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/signal.hpp"
#include "ui/toolbar/import_picker.hpp"
#include "ui/toolbar/toolbar_content.hpp"

class QAction;
class QMenu;
class QPushButton;
class QToolButton;

namespace drivlet::ui {

class MainWindowView;

class MainToolbarView final : public QWidget {
    Q_OBJECT

  public:
    // `openSettings` opens the settings window; `chooseFile` is the import picker's chooser.
    MainToolbarView(MainWindowView& window, std::function<void()> openSettings,
                    ImportFileChooser chooseFile, QWidget* parent = nullptr);
    ~MainToolbarView() override;

    // Redraws from the window's state and the model.
    void refresh();

    QToolButton* bulkMountButton() const { return bulkMount_; }
    QPushButton* addShareButton() const { return addShare_; }
    QToolButton* appearanceButton() const { return appearance_; }
    QToolButton* moreButton() const { return more_; }
    QMenu* appearanceMenu() const { return appearanceMenu_; }
    QMenu* moreMenu() const { return moreMenu_; }
    // The actions that carry the two shortcuts.
    QAction* bulkMountAction() const { return bulkMountAction_; }
    QAction* addShareAction() const { return addShareAction_; }
    const ToolbarContent& content() const { return content_; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void runMoreAction(MoreAction action);
    void updateIcons();

    MainWindowView& window_;
    std::function<void()> openSettings_;
    ImportFileChooser chooseFile_;
    ToolbarContent content_;

    QToolButton* bulkMount_;
    QAction* bulkMountAction_;
    QPushButton* addShare_;
    QAction* addShareAction_;
    QToolButton* appearance_;
    QMenu* appearanceMenu_;
    std::vector<QAction*> appearanceOptions_;
    std::vector<QAction*> rowSpacingOptions_;
    QToolButton* more_;
    QMenu* moreMenu_;
    std::vector<std::pair<MoreAction, QAction*>> moreActions_;
    // Menu actions with their symbols, re-tinted when the palette changes.
    std::vector<std::pair<QAction*, std::string>> symbols_;
    std::vector<Connection> connections_;
};

}  // namespace drivlet::ui
