#pragma once
// The count beside a sidebar entry: its number on a rounded, faintly grey capsule. It paints
// the capsule itself rather than through a style sheet, since a sidebar can hold hundreds of
// these and each style sheet of a widget of its own costs its own copy of the parsed rules.

#include <QColor>
#include <QLabel>
#include <QString>

namespace drivlet::ui {

class CountBadge : public QLabel {
  public:
    CountBadge(const QString& count, const QColor& textColour, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace drivlet::ui
