#pragma once
// The import sheet: reviews a portable library file row by row in a table or as cards and
// imports it through the app model in one step. Window-modal; closes itself once the import
// succeeded and cannot be closed while it runs.

#include <QDialog>
#include <QPointer>
#include <memory>

#include "base/signal.hpp"
#include "transfer/import_preview.hpp"
#include "ui/transfer/import_editor_controller.hpp"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTableView;

namespace drivlet {
class AppModel;
}

namespace drivlet::ui {

class ImportCardsView;
class ImportTableModel;
class ImportMountAtPopup;
class ImportReuseReviewPopup;

class ImportEditorSheet final : public QDialog {
    Q_OBJECT

  public:
    ImportEditorSheet(std::shared_ptr<AppModel> model, ImportPreview preview,
                      QWidget* parent = nullptr);
    ~ImportEditorSheet() override;

    ImportEditorController& controller() const { return *controller_; }
    QTableView* table() const { return table_; }
    ImportCardsView* cards() const { return cards_; }

    // While importing, Escape and closing do nothing.
    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;
    // The table's columns share its width whenever it changes.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void refresh();
    void syncPopups();
    // Where a row's popover hangs: its cell in the table, its button on a card.
    QRect anchorFor(std::size_t index, bool mountAt) const;

    std::shared_ptr<ImportEditorController> controller_;
    QPushButton* tableButton_;
    QPushButton* cardsButton_;
    QWidget* options_;
    QCheckBox* preserveGroups_;
    QCheckBox* useReconnection_;
    QStackedWidget* content_;
    QLabel* emptyText_;
    QTableView* table_;
    ImportTableModel* tableModel_;
    ImportCardsView* cards_;
    QLabel* error_;
    QLabel* conflict_;
    QLabel* count_;
    QWidget* attention_;
    QLabel* attentionText_;
    QPushButton* cancel_;
    QPushButton* import_;
    QPointer<ImportMountAtPopup> mountAtPopup_;
    QPointer<ImportReuseReviewPopup> reusePopup_;
    bool refreshPosted_ = false;
    Connection changed_;
    Connection dismissed_;
};

}  // namespace drivlet::ui
