/*
 * Tells the user which column a group's rows are sorted by and offers a way back to the group's
 * own order. The button does not touch the table: it empties the sort order in the window state,
 * and whoever follows that state reacts. The widget does not decide when it is visible.
 */
#include "ui/table/qt/mount_order_notice.hpp"

#include <QEvent>
#include <QHBoxLayout>

#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/common/qt/symbol_icon.hpp"
#include "ui/table/share_table_rules.hpp"

namespace drivlet {

MountOrderNotice::MountOrderNotice(std::shared_ptr<ui::MainViewState> state, QWidget* parent)
    : QWidget(parent), state_(std::move(state)) {
    setObjectName(QStringLiteral("mountOrderNotice"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 4, 20, 4);
    layout->setSpacing(8);
    symbol_ = new QLabel(this);
    text_ = new QLabel(this);
    text_->setTextFormat(Qt::PlainText);
    button_ = new QPushButton(QStringLiteral("Mount order"), this);
    button_->setObjectName(QStringLiteral("mountOrderButton"));
    button_->setFlat(true);
    button_->setCursor(Qt::PointingHandCursor);
    button_->setToolTip(
        QStringLiteral("Show this group's shares in mount order and allow dragging"));
    QFont caption = font();
    // The caption is scaled from the widget's own font, so a 12 point font gives 10.2 points.
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    for (QWidget* part : {static_cast<QWidget*>(text_), static_cast<QWidget*>(button_)})
        part->setFont(caption);
    layout->addWidget(symbol_);
    layout->addWidget(text_);
    layout->addWidget(button_);
    layout->addStretch(1);
    // An empty sort order is what stands for mount order; there is no separate flag to reset.
    connect(button_, &QPushButton::clicked, this, [this] { state_->sortOrder.set({}); });
    updateColours();
}

void MountOrderNotice::setColumnName(const std::string& name) {
    // The label has no text until this is called for the first time.
    text_->setText(QString::fromStdString(mountOrderNoticeText(name)));
}

void MountOrderNotice::updateColours() {
    const QColor secondary = ui::secondaryLabel(palette());
    symbol_->setPixmap(ui::SymbolIcon::icon("arrow.up.arrow.down", secondary, 12).pixmap(12, 12));
    QPalette textPalette = text_->palette();
    textPalette.setColor(QPalette::WindowText, secondary);
    text_->setPalette(textPalette);
    QPalette link = button_->palette();
    // The flat button is coloured like a link, while symbol and text take the secondary colour.
    link.setColor(QPalette::ButtonText, palette().color(QPalette::Link));
    button_->setPalette(link);
}

void MountOrderNotice::changeEvent(QEvent* event) {
    // The child palettes and the symbol hold copied colours, which would otherwise stay those of
    // the old theme.
    if (event->type() == QEvent::PaletteChange) updateColours();
    QWidget::changeEvent(event);
}

}  // namespace drivlet
