#include "ui/common/qt/info_control.hpp"

#include <QHBoxLayout>

namespace drivlet::ui {

InfoControl::InfoControl(const QString& title, const QString& text, QWidget* content,
                         QWidget* parent)
    : QWidget(parent), content_(content) {
    // The content comes first among the children, so assistive technologies reach it first.
    content_->setParent(this);
    button_ = new InfoButton(title, text, this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(content_, 0, Qt::AlignVCenter);
    row->addWidget(button_, 0, Qt::AlignVCenter);
    row->addStretch(1);
}

}  // namespace drivlet::ui
