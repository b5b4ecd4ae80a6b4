/*
 * Builds the widgets that the editor sheets share and hands them back as raw pointers. The labels,
 * frames and layouts are created without a parent, so the caller must add them to its own layout,
 * which then gives them an owner. No state is kept here.
 */
#include "ui/transfer/qt/editor_sheet_parts.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/common/qt/drivlet_palette.hpp"

namespace drivlet::ui {

// Needs a base font sized in points, because pointSizeF() is -1 for one sized in pixels. A 13
// point base with the factor 12/13 gives 12 points.
QFont sheetFont(const QFont& base, double factor, QFont::Weight weight) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

QLabel* plainTextLabel(const QString& text) {
    auto* label = new QLabel;
    // The format is set before the text, so the text is at no time examined for markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QColor sheetErrorColor(const QPalette& palette) {
    return isDark(palette) ? QColor(255, 105, 97) : QColor(215, 0, 21);
}

void setSheetTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    // The Disabled group is left alone, so a disabled widget keeps its dimmed text.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, color);
        palette.setColor(group, QPalette::ButtonText, color);
        palette.setColor(group, QPalette::Text, color);
    }
    widget->setPalette(palette);
}

SheetList sheetList(const QString& name) {
    SheetList list;
    list.area = new QScrollArea;
    list.area->setObjectName(name);
    list.area->setWidgetResizable(true);
    list.area->setFrameShape(QFrame::NoFrame);
    list.area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list.host = new QWidget;
    list.host->setAutoFillBackground(true);
    list.host->setBackgroundRole(QPalette::Base);
    list.rows = new QVBoxLayout(list.host);
    list.rows->setContentsMargins(12, 6, 12, 6);
    list.rows->setSpacing(0);
    // Takes up the spare height below the rows; a row added after it would be pushed to the
    // bottom.
    list.rows->addStretch(1);
    // The scroll area takes ownership of the host here, and with it of the rows.
    list.area->setWidget(list.host);
    list.inset = new QHBoxLayout;
    list.inset->setContentsMargins(18, 0, 18, 0);
    list.inset->addWidget(list.area);
    return list;
}

QLabel* sheetErrorLine(const QFont& base) {
    QLabel* error = plainTextLabel();
    error->setObjectName(QStringLiteral("error"));
    error->setFont(sheetFont(base, 12.0 / 13.0));
    error->setWordWrap(true);
    error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error->setContentsMargins(18, 0, 18, 12);
    error->hide();
    return error;
}

QFrame* sheetDivider() {
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    return divider;
}

SheetFooter sheetFooter(const QString& primaryTitle, const QString& primaryName, QLabel* leading) {
    SheetFooter footer;
    footer.row = new QHBoxLayout;
    footer.row->setContentsMargins(18, 18, 18, 18);
    if (leading) footer.row->addWidget(leading);
    footer.row->addStretch(1);
    footer.cancel = new QPushButton(QStringLiteral("Cancel"));
    footer.cancel->setObjectName(QStringLiteral("cancel"));
    // Push buttons in a dialog are auto-default, and a focused one would take Enter from the
    // primary button.
    footer.cancel->setAutoDefault(false);
    footer.row->addWidget(footer.cancel);
    footer.primary = new QPushButton(primaryTitle);
    footer.primary->setObjectName(primaryName);
    footer.primary->setDefault(true);
    applyDrivletPrimaryAction(footer.primary);
    footer.row->addWidget(footer.primary);
    return footer;
}

}  // namespace drivlet::ui
