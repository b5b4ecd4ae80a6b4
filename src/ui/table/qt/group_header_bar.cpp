/*
 * Shows the mount summary of one group and offers its mount, unmount and menu actions. What is
 * displayed is derived in `refresh` from the current group and the app model; a model signal only
 * schedules that refresh, while `setGroup` runs it at once. The click handlers look the group's
 * shares up again when they run, so they act on the present members and not on those last drawn.
 */
#include "ui/table/qt/group_header_bar.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>

#include "model/app_model.hpp"
#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/common/qt/symbol_icon.hpp"
#include "ui/table/share_row_facts.hpp"
#include "ui/table/share_table_actions.hpp"
#include "ui/table/share_table_rules.hpp"

namespace drivlet {

GroupHeaderBar::GroupHeaderBar(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    // The object names identify the bar and its controls to code that looks them up, so they are
    // not shown to the user.
    setObjectName(QStringLiteral("groupHeaderBar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 12, 20, 12);
    layout->setSpacing(12);
    icon_ = new QLabel(this);
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("groupSummary"));
    summary_->setTextFormat(Qt::PlainText);
    mountAll_ = new QPushButton(QStringLiteral("Mount All"), this);
    mountAll_->setObjectName(QStringLiteral("mountAllButton"));
    ui::applyDrivletPrimaryAction(mountAll_);
    unmountAll_ = new QPushButton(QStringLiteral("Unmount All"), this);
    unmountAll_->setObjectName(QStringLiteral("unmountAllButton"));
    menu_ = new QToolButton(this);
    menu_->setObjectName(QStringLiteral("groupActionsButton"));
    menu_->setAutoRaise(true);
    menu_->setFixedWidth(22);
    menu_->setToolTip(QStringLiteral("Group actions"));
    menu_->setAccessibleName(QStringLiteral("Group actions"));
    menu_->setPopupMode(QToolButton::InstantPopup);
    menu_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    // Both buttons are cast to one pointer type because the braced list needs a single element
    // type.
    for (QWidget* small : {static_cast<QWidget*>(mountAll_), static_cast<QWidget*>(unmountAll_)})
        small->setAttribute(Qt::WA_MacSmallSize);
    layout->addWidget(icon_);
    layout->addWidget(summary_);
    layout->addStretch(1);
    layout->addWidget(mountAll_);
    layout->addWidget(unmountAll_);
    layout->addWidget(menu_);

    connect(mountAll_, &QPushButton::clicked, this, [this] {
        if (group_) ShareTableActions::mountShares(*model_, model_->sharesInGroup(*group_));
    });
    connect(unmountAll_, &QPushButton::clicked, this, [this] {
        if (group_) ShareTableActions::unmountShares(*model_, model_->sharesInGroup(*group_));
    });
    // The menu opens on the press, before the mouse button is released. Without a group or a
    // factory the press does nothing.
    connect(menu_, &QToolButton::pressed, this, [this] {
        if (!group_ || !menuFactory_) return;
        // A new menu is built for each press, so it reflects the group as it is now. The factory
        // may return null for no menu.
        QMenu* menu = menuFactory_(*group_, this);
        if (!menu) return;
        // A menu is a window of its own; this attribute lets it take font and palette from the
        // bar.
        menu->setAttribute(Qt::WA_WindowPropagation);
        // `popup` returns at once, so the menu cannot be deleted here and deletes itself when it
        // closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(menu_->mapToGlobal(QPoint(0, menu_->height())));
    });
    modelChanged_ = model_->objectWillChange.connect([this] { scheduleRefresh(); });
    updateSymbols();
    refresh();
}

GroupHeaderBar::~GroupHeaderBar() = default;

void GroupHeaderBar::setGroup(std::optional<ShareGroup> group) {
    group_ = std::move(group);
    refresh();
}

void GroupHeaderBar::setGroupMenuFactory(GroupMenuFactory factory) {
    menuFactory_ = std::move(factory);
}

void GroupHeaderBar::scheduleRefresh() {
    refreshLater_.schedule();
}

void GroupHeaderBar::refresh() {
    // Called first in every refresh, whether it was scheduled or asked for directly.
    refreshLater_.done();
    std::vector<Share> shares;
    // Without a group the list stays empty, and the summary and buttons are worked out from no
    // members.
    if (group_) shares = model_->sharesInGroup(*group_);
    std::vector<GroupMemberState> members;
    for (const Share& share : shares)
        members.push_back({isShareBusy(*model_, share), model_->hasMountRecord(share)});
    const bool statusUnknown = model_->statusError->has_value();
    summary_->setText(QString::fromStdString(groupSummary(statusUnknown, members)));
    mountAll_->setEnabled(mountAllEnabled(statusUnknown, members));
    // Unmounting is decided by the model from the shares themselves; the status error is not
    // passed in, unlike for mounting.
    unmountAll_->setEnabled(model_->canUnmount(shares));
    menu_->setEnabled(group_.has_value());
}

void GroupHeaderBar::updateSymbols() {
    icon_->setPixmap(ui::SymbolIcon::icon("folder", ui::drivletAccent(this), 16).pixmap(16, 16));
    menu_->setIcon(ui::SymbolIcon::icon("ellipsis", palette().color(QPalette::ButtonText), 16));
    QPalette summaryPalette = summary_->palette();
    // The colour comes from the bar's palette but is set on the label alone, so this does not
    // raise another palette change on the bar.
    summaryPalette.setColor(QPalette::WindowText, ui::secondaryLabel(palette()));
    summary_->setPalette(summaryPalette);
}

void GroupHeaderBar::changeEvent(QEvent* event) {
    // The symbols are pictures with their colour drawn in, so they must be made again for a new
    // palette.
    if (event->type() == QEvent::PaletteChange) updateSymbols();
    QWidget::changeEvent(event);
}

void GroupHeaderBar::paintEvent(QPaintEvent*) {
    // A faint fill of the text colour, as light as the other platform's quaternary fill.
    QPainter painter(this);
    QColor fill = palette().color(QPalette::WindowText);
    // The product is an opacity of 0.028, about 7 of 255.
    fill.setAlphaF(0.08 * 0.35);
    painter.fillRect(rect(), fill);
}

}  // namespace drivlet
