#pragma once
// A text label followed by its help button. The label takes the font of whatever surrounds it
// (a heading font, for instance); the help symbol and its popover keep their own sizes.

#include <QLabel>
#include <QWidget>

#include "ui/common/qt/info_button.hpp"

namespace drivlet::ui {

class InfoLabel : public QWidget {
    Q_OBJECT
  public:
    InfoLabel(const QString& title, const QString& text, QWidget* parent = nullptr);

    QLabel* label() const { return label_; }
    InfoButton* button() const { return button_; }

  private:
    QLabel* label_;
    InfoButton* button_;
};

}  // namespace drivlet::ui
