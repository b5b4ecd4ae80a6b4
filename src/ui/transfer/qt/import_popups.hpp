#pragma once
// The two popovers of a review row, as popup frames that follow the controller's indices: the
// Mount At editor and the saved-password reuse review. Closing either in any way clears its
// index ("Done" clears it too).

#include <QFrame>
#include <cstddef>
#include <memory>

#include "base/signal.hpp"
#include "ui/transfer/import_editor_controller.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace drivlet::ui {

class ImportMountAtPopup final : public QFrame {
    Q_OBJECT

  public:
    ImportMountAtPopup(std::shared_ptr<ImportEditorController> controller, std::size_t index,
                       QWidget* parent);
    std::size_t index() const { return index_; }

  protected:
    void hideEvent(QHideEvent* event) override;

  private:
    void refresh();

    std::shared_ptr<ImportEditorController> controller_;
    std::size_t index_;
    QLineEdit* path_;
    QLabel* current_;
    Connection changed_;
};

class ImportReuseReviewPopup final : public QFrame {
    Q_OBJECT

  public:
    ImportReuseReviewPopup(std::shared_ptr<ImportEditorController> controller, std::size_t index,
                           QWidget* parent);
    std::size_t index() const { return index_; }

  protected:
    void hideEvent(QHideEvent* event) override;

  private:
    void refresh();

    std::shared_ptr<ImportEditorController> controller_;
    std::size_t index_;
    QLabel* from_;
    QLabel* to_;
    QCheckBox* approve_;
    Connection changed_;
};

}  // namespace drivlet::ui
