#pragma once
// A wheel turn over a combo box or spin box that lies in a scrolling form scrolls the form, as
// it does in the desktop's own applications; only a control that has the keyboard focus because
// the user put it there (clicked it, or tabbed into it) takes the wheel for its value, never one
// that the focus reached by itself when the control before it was hidden or turned off. Without
// this a user scrolling down the form changes whichever choice passes under the pointer, without
// noticing. Every form with such controls uses this one rule, settings included.
//
// Such controls take the keyboard focus by click and Tab only (Qt::StrongFocus), never by the
// wheel itself, which would otherwise give them focus before they could pass the turn on.

class QWidget;

namespace drivlet::ui {

// Lets the wheel over `control` scroll the nearest scrolling area around it while the control
// has no keyboard focus that the user gave it; outside any scrolling area the turn is dropped.
// Either way the value stays as it was.
void scrollFormOnWheel(QWidget* control);

// The same for every combo box and spin box inside `form` at the time of the call.
void scrollFormOnWheelOverControls(QWidget* form);

}  // namespace drivlet::ui
