#pragma once
// The export sheet: a window-modal dialog of fixed size over the app model's current library.
// The presenter opens it with open(); every showing ticks every share. While an export runs
// (until its deadline at the most, whatever its volume does) the whole sheet is disabled and
// Escape and closing do nothing; a successful export accepts the dialog, a failed one shows its
// sentence and enables the sheet again, and so does one whose outcome only its volume knows.

#include <QDialog>
#include <memory>
#include <vector>

#include "base/main_executor.hpp"
#include "base/signal.hpp"
#include "ui/common/qt/coalesced_refresh.hpp"
#include "ui/transfer/export_editor.hpp"

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace drivlet {
class AppModel;
}

namespace drivlet::ui {

class SaveChooser;

class ExportEditorSheet final : public QDialog {
    Q_OBJECT

  public:
    static constexpr int width = 580;
    static constexpr int height = 550;

    // The model, the executor and the chooser outlive the sheet.
    ExportEditorSheet(AppModel& model, MainExecutor& executor, SaveChooser& chooser,
                      QWidget* parent = nullptr);
    ~ExportEditorSheet() override;

    const ExportEditor& editor() const { return *editor_; }

    // Nothing while an export runs (Escape closes a dialog even when Cancel is disabled).
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    struct ShareRow;

    void startExport();
    // Shows the editor's presentation of the current library; rebuilds the rows only when the
    // library's rows changed.
    void refresh();
    void scheduleRefresh();
    void rebuildRows(const std::vector<ExportEditor::Row>& rows);
    void applyColors();

    AppModel& model_;
    MainExecutor& executor_;
    SaveChooser& chooser_;
    std::shared_ptr<ExportEditor> editor_ = std::make_shared<ExportEditor>();
    Connection libraryChanges_;
    ::drivlet::ui::CoalescedRefresh refreshLater_{this, [this] { refresh(); }};

    QWidget* content_ = nullptr;
    QLabel* explanation_ = nullptr;
    QWidget* rowsHost_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    std::vector<std::unique_ptr<ShareRow>> rows_;
    std::vector<ExportEditor::Row> shownRows_;  // ticks cleared: what the row widgets show
    QCheckBox* includePasswords_ = nullptr;
    QLabel* passwordExplanation_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* count_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* export_ = nullptr;
    std::vector<QLabel*> secondaryLabels_;
};

}  // namespace drivlet::ui
