#pragma once
// Waits for the pointer to leave an area of a window, for a change that would move what lies
// under it (rows that drop under a banner, a list that re-orders): the change waits while the
// pointer rests there. A menu, tooltip or dialog that opens over the area sends it a leave but
// leaves the pointer where it was, so the pointer's place decides, not the leave alone: it is
// looked at on every leave and every little while until the pointer has gone.

#include <QObject>
#include <functional>

class QTimer;
class QWidget;

namespace drivlet::ui {

// Whether the pointer lies over the shown area of `area`, whichever window lies above it there.
bool pointerRestsOn(const QWidget* area);

class PointerDeparture final : public QObject {
  public:
    // `departed` runs once per await(), when the pointer is no longer over `area`.
    PointerDeparture(QWidget* area, std::function<void()> departed);

    // Runs `departed` at once when the pointer is not over the area, else once it has left.
    void await();
    void cancel();
    bool waiting() const;
    // How many times the pointer's place has been looked at while waiting, since construction.
    int looks() const { return looks_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void check();

    QWidget* area_;
    std::function<void()> departed_;
    QTimer* poll_;
    int looks_ = 0;
};

}  // namespace drivlet::ui
