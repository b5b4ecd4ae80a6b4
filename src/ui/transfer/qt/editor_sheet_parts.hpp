#pragma once
// The pieces the export and group sheets are built of alike: their text styles and colours, the
// inset list of rows with a checkbox each, the error line, and the footer with Cancel and the
// primary button.

#include <QColor>
#include <QFont>
#include <QString>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPalette;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace drivlet::ui {

// The platform's text styles relative to the body font: title 2 is 17/13 semibold, the callout
// 12/13, the caption 10/13.
QFont sheetFont(const QFont& base, double factor, QFont::Weight weight = QFont::Normal);

// A label that shows its text verbatim, never as markup.
QLabel* plainTextLabel(const QString& text = {});

// The red of a failure's text in the sheets, readable on light and dark windows.
QColor sheetErrorColor(const QPalette& palette);
// Sets the colour of a label's (or a checkbox's) text in the active and inactive window.
void setSheetTextColor(QWidget* widget, const QColor& color);

// The scrolling list of rows, on the base colour and inset from the sheet's edges: rows go into
// `rows` before its final stretch; `inset` goes into the sheet's column.
struct SheetList {
    QScrollArea* area = nullptr;
    QWidget* host = nullptr;
    QVBoxLayout* rows = nullptr;
    QHBoxLayout* inset = nullptr;
};
SheetList sheetList(const QString& name);

// The hidden, selectable error line in the callout font, named "error".
QLabel* sheetErrorLine(const QFont& base);

// The line between the content and the footer.
QFrame* sheetDivider();

// The footer: whatever the caller puts first, a stretch, Cancel ("cancel", no default) and the
// primary button (named `primaryName`, the default, in the primary-action style).
struct SheetFooter {
    QHBoxLayout* row = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* primary = nullptr;
};
SheetFooter sheetFooter(const QString& primaryTitle, const QString& primaryName,
                        QLabel* leading = nullptr);

}  // namespace drivlet::ui
