#pragma once
// The application's few colours: the accent that follows light and dark, the selection tint of
// the sidebar and the share table, and the look of primary buttons. Views take these values and
// never build the colours themselves.

#include <QColor>
#include <QPalette>
#include <string_view>

class QAbstractButton;
class QWidget;

namespace drivlet::ui {

// A palette is dark when its Window colour's lightness is below 128 (of 255).
bool isDark(const QPalette& palette);

// The accent for a palette: warm gold in dark windows, a deep ochre in every other.
QColor drivletAccent(const QPalette& palette);
QColor drivletAccent(const QWidget* widget);

// Fixed colours, the same in light and dark windows.
QColor selectionTint();       // the highlight of the sidebar list and the share table
QColor primaryActionFill();   // the fill of primary buttons
QColor primaryActionLabel();  // their label while enabled in an active window

// The colour of secondary text (captions, disabled primary labels) on a palette's window: the
// text colour blended into the window's, kept at a contrast of at least 4.5:1 with the window.
QColor secondaryLabel(const QPalette& palette);

// The red of error captions on a palette's window, at a contrast of at least 4.5:1 with it.
QColor errorLabel(const QPalette& palette);

// The contrast ratio of two colours (1 to 21) by their relative luminance.
double contrastRatio(const QColor& a, const QColor& b);

// Gives a window the accent (its Highlight and Link roles) and keeps it resolved for the
// window's current appearance whenever its palette changes.
void applyDrivletAccent(QWidget* window);

// Makes `widget` (a list or table) highlight its selection with selectionTint.
void applySelectionTint(QWidget* widget);

// Turns a button into a primary button: the fill in every state, the label colour for an
// active window, the window's own text colour while the window is inactive, and the secondary
// colour while the button (or any container of it) is disabled. Follows palette changes.
void applyDrivletPrimaryAction(QAbstractButton* button);

// The palettes the appearance choice sets on the application's windows.
QPalette lightPalette();
QPalette darkPalette();

// Applies an appearance choice to a window and to tooltips: "light" and "dark" set our palettes,
// any other value gives back the application's. The accent follows either way.
void applyAppearance(QWidget* window, std::string_view appearance);

}  // namespace drivlet::ui
