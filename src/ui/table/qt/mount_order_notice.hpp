#pragma once
// The line under a group's header while its rows are sorted: sorting turns dragging off, and
// "Mount order" brings the group's own order (and dragging) back by emptying the sort order.

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <memory>
#include <string>

#include "ui/main/main_view_state.hpp"

namespace drivlet {

class MountOrderNotice final : public QWidget {
    Q_OBJECT

  public:
    MountOrderNotice(std::shared_ptr<ui::MainViewState> state, QWidget* parent = nullptr);

    // The name of the column the rows are sorted by first.
    void setColumnName(const std::string& name);

    QLabel* textLabel() const { return text_; }
    QPushButton* mountOrderButton() const { return button_; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void updateColours();

    std::shared_ptr<ui::MainViewState> state_;
    QLabel* symbol_ = nullptr;
    QLabel* text_ = nullptr;
    QPushButton* button_ = nullptr;
};

}  // namespace drivlet
