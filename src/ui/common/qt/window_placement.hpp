#pragma once
// Where the application's windows and sheets open: never bigger than the free area of their
// screen (the area the desktop's panels leave), centred on the window they belong to, and never
// past the area's edge, also when a sheet grows while it is open. A sheet opens with the
// keyboard in its first field, so that what the user types right after the shortcut that opened
// it lands there.

#include <QRect>
#include <QSize>
#include <chrono>

class QWidget;

namespace drivlet::ui {

// The frame of a window that wants `wanted` (frame included) on a screen whose free area is
// `available`: no bigger than the area, centred on `anchor` (the frame of the window it belongs
// to; the area itself when `anchor` is empty), then moved inside the area.
QRect placedFrame(QSize wanted, const QRect& anchor, const QRect& available);

// The widget a sheet's keyboard starts in: the first field to type into in its focus chain
// (shown, enabled, taken by Tab), or, in a sheet without one, its first list. Null when the sheet
// has neither; its buttons are then left to the dialog's own rules.
QWidget* firstField(QWidget* window);

enum class Placement {
    sheet,    // over its parent's window, centred again when it changes size
    window,   // a window of its own, over the window in use (else in the screen's middle)
    inPlace,  // where it is (or where the window manager puts it), moved only as far as it must
              // be to lie whole on its screen
};

// Places `window` each time it is shown: sized to fit its screen's free area and centred as its
// placement says. Its keyboard starts in firstField(window) unless the window already chose a
// field of its own. Where the window manager first puts it, its frame is put back whole on the
// screen; the window manager's first placement is awaited for at most `settleLimit`. A place the
// user moves it to afterwards, and a size the user gives a sheet, stand.
void keepOnScreen(QWidget* window, Placement placement = Placement::sheet,
                  std::chrono::milliseconds settleLimit = std::chrono::milliseconds(3000));

// Whether a window kept on screen has settled since it was last shown (the window manager has
// placed it and it lies whole, or the settle limit passed), and how often its frame was looked
// at while it settled.
struct PlacementProgress {
    bool settled = false;
    int looks = 0;
};
PlacementProgress placementProgress(const QWidget* window);

}  // namespace drivlet::ui
