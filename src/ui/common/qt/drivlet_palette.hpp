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

// `palette` with its selection highlighted as the lists' are: white on selectionTint.
QPalette withSelectionTint(QPalette palette);

// Makes `widget` (a list or table) highlight its selection with selectionTint.
void applySelectionTint(QWidget* widget);

// What a primary button is drawn with in one state of its window (Active, Inactive) or of
// itself (Disabled), on a window of palette `window`. Label and fill change together: the fixed
// fill with its label colour in the active window; the window's own button colour with its text
// colour in an inactive window; with the secondary colour while disabled.
struct PrimaryActionColours {
    QColor fill;
    QColor label;
};
PrimaryActionColours primaryActionColours(const QPalette& window, QPalette::ColorGroup state);

// Turns a button into a primary button, drawn in primaryActionColours of the state it is in
// (a disabled container disables it too), following palette changes; with a symbol, its icon
// is that symbol in the label's colour.
void applyDrivletPrimaryAction(QAbstractButton* button, std::string_view symbol = {});

// Makes the chosen segment of a segmented picker (checkable buttons side by side) stand out in
// every appearance: the selection tint with white text, the others as the window's buttons.
void showChosenSegment(QAbstractButton* segment);

// The palettes the appearance choice sets on the application's windows.
QPalette lightPalette();
QPalette darkPalette();

// Applies an appearance choice to a window, to tooltips and to the application's palette, so
// that every other window, dialog and message box follows it too: "light" and "dark" set our
// palettes, any other value gives back the system's. The accent follows either way.
void applyAppearance(QWidget* window, std::string_view appearance);

}  // namespace drivlet::ui
