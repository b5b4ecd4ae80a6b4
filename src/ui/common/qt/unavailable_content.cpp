/*
 * Builds three centred, wrapping labels under one widget. They come back without text, for the
 * caller to fill, and belong to the parent widget rather than to the struct.
 */
#include "ui/common/qt/unavailable_content.hpp"

namespace drivlet::ui {

UnavailableContentLabels addUnavailableContentLabels(QVBoxLayout* layout, QWidget* parent) {
    const UnavailableContentLabels labels{new QLabel(parent), new QLabel(parent),
                                          new QLabel(parent)};
    QFont titleFont = labels.title->font();
    // A 10 pt label font gives a 14 pt title.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setWeight(QFont::DemiBold);
    labels.title->setFont(titleFont);
    // The order of this list is the order from top to bottom.
    for (QLabel* label : {labels.symbol, labels.title, labels.description}) {
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    return labels;
}

}  // namespace drivlet::ui
