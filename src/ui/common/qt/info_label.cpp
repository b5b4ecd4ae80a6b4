/*
 * Lays out a title label and its InfoButton in one tight row, both centred vertically.
 */
#include "ui/common/qt/info_label.hpp"

#include <QHBoxLayout>

namespace drivlet::ui {

InfoLabel::InfoLabel(const QString& title, const QString& text, QWidget* parent)
    : QWidget(parent), label_(new QLabel(this)), button_(new InfoButton(title, text, this)) {
    label_->setObjectName(QStringLiteral("infoLabelText"));
    // Shows a title that holds markup as typed, not as rich text.
    label_->setTextFormat(Qt::PlainText);
    label_->setText(title);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(label_, 0, Qt::AlignVCenter);
    row->addWidget(button_, 0, Qt::AlignVCenter);
    // Takes the spare width, so the button stays beside the text.
    row->addStretch(1);
}

}  // namespace drivlet::ui
