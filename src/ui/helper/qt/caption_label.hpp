#pragma once
// The small texts under a settings control or in a sheet: hints in caption size and the
// secondary colour, a controller's last error in caption size and red, both taken from the
// palette of the widget the label sits on whenever that changes. Always plain text.

#include <QLabel>

namespace drivlet::ui {

class CaptionLabel final : public QLabel {
  public:
    enum class Style { hint, error };
    explicit CaptionLabel(Style style, QWidget* parent = nullptr);

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void restyle();
    Style style_;
    bool restyling_ = false;
};

}  // namespace drivlet::ui
