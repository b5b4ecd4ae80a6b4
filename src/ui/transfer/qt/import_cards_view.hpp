#pragma once
// The cards presentation: one small form per row, built only for the rows in view, so a file of
// thousands of shares switches to cards as quickly as a short one. The scroll bar moves by card.

#include <QAbstractScrollArea>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "base/signal.hpp"
#include "ui/transfer/import_editor_controller.hpp"


namespace drivlet::ui {

class ImportCard final : public QWidget {
    Q_OBJECT

  public:
    ImportCard(std::shared_ptr<ImportEditorController> controller, std::size_t index,
               QWidget* parent);
    std::size_t index() const { return index_; }
    // Shows the row's current state; rebuilds the lines when the set of lines changes.
    void refresh();
    QToolButton* mountAtButton() const { return mountAtButton_; }
    QPushButton* reviewButton() const { return reviewButton_; }

  private:
    void build();

    std::shared_ptr<ImportEditorController> controller_;
    std::size_t index_;
    std::string shape_;
    QWidget* body_ = nullptr;
    QPointer<QToolButton> mountAtButton_;
    QPointer<QPushButton> reviewButton_;
};

class ImportCardsView final : public QAbstractScrollArea {
    Q_OBJECT

  public:
    ImportCardsView(std::shared_ptr<ImportEditorController> controller, QWidget* parent);
    // The card of a row, when it is in view.
    ImportCard* card(std::size_t index) const;
    void scrollToRow(std::size_t index);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    void layoutCards();

    std::shared_ptr<ImportEditorController> controller_;
    std::map<std::size_t, ImportCard*> cards_;
    Connection rowChanged_;
    Connection rowsChanged_;
};

}  // namespace drivlet::ui
