#pragma once
// The group sheet: a window-modal dialog of fixed size that edits a copy of one group (its
// name, members and mount order) and saves it through the app model. While a save runs the
// member list, Cancel and Save are disabled, the name field stays editable, and Escape and
// closing do nothing; a successful save accepts the dialog.
//
// A share ticked or unticked while the pointer rests on the list stays where it is, its box
// showing the change, until the pointer leaves the list: only then does the list settle into its
// sections and mount order, so that the next tick lands on the share the user aimed at. Until it
// settles the arrows are off, as the places they would swap have changed.

#include <QDialog>
#include <memory>
#include <vector>

#include "base/main_executor.hpp"
#include "base/signal.hpp"
#include "library/share_group.hpp"
#include "ui/common/qt/coalesced_refresh.hpp"
#include "ui/transfer/group_editor.hpp"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace drivlet {
class AppModel;
}

namespace drivlet::ui {

class PointerDeparture;

class GroupEditorSheet final : public QDialog {
    Q_OBJECT

  public:
    static constexpr int width = 490;
    static constexpr int height = 510;

    // The model and the executor outlive the sheet.
    GroupEditorSheet(AppModel& model, MainExecutor& executor, ShareGroup group,
                     QWidget* parent = nullptr);
    ~GroupEditorSheet() override;

    const GroupEditor& editor() const { return *editor_; }

    // Nothing while a save runs (Escape closes a dialog even when Cancel is disabled).
    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void startSave();
    void refresh();
    void scheduleRefresh();
    void rebuildList(const GroupEditor::Presentation& p);
    // A member box was clicked: the list settles now, or once the pointer has left it.
    void memberTicked(const Uuid& id, bool checked);
    void applyColors();

    AppModel& model_;
    MainExecutor& executor_;
    std::shared_ptr<GroupEditor> editor_;
    Connection libraryChanges_;
    ::drivlet::ui::CoalescedRefresh refreshLater_{this, [this] { refresh(); }};

    QLabel* title_ = nullptr;
    QLineEdit* name_ = nullptr;
    QWidget* list_ = nullptr;
    QWidget* listHost_ = nullptr;
    QWidget* listContent_ = nullptr;  // rebuilt with every change of the lists
    QVBoxLayout* listLayout_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* save_ = nullptr;
    // What the list shows now; it is rebuilt only when this changes.
    std::vector<GroupEditor::SelectedRow> shownSelected_;
    std::vector<GroupEditor::AvailableRow> shownAvailable_;
    bool shownHint_ = false;
    bool listBuilt_ = false;
    // Set while ticks wait for the pointer to leave the list.
    PointerDeparture* settle_ = nullptr;
};

}  // namespace drivlet::ui
