/*
 * Builds a window-modal dialog once in its constructor; afterwards the path lines, the state of
 * the Show Apps button and the message colour are what change. The constructor lays out the
 * widgets, wires the four buttons to the callbacks held in actions_ and then fills the variable
 * part through updateContent(), which can be called again while the sheet is open. A click runs
 * its callback and does not itself close the dialog. Palette changes arrive through changeEvent(),
 * which derives the message colour anew.
 */
#include "ui/sheets/qt/busy_share_sheet.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/common/qt/drivlet_palette.hpp"

namespace drivlet::ui {

namespace {

// clang-format off
const char* const kMessage = "Open files may prevent unmounting. Check which apps are using the share, then retry or keep it mounted.";
// clang-format on

QPushButton* plainButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    // No default and no shortcut: Return must not pick a choice for the user.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

}  // namespace

BusyShareSheet::BusyShareSheet(const BusySheetContent& content, Actions actions, QWidget* parent)
    : QDialog(parent), actions_(std::move(actions)) {
    setObjectName("busyShareSheet");
    setAttribute(Qt::WA_WindowPropagation);
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(minimumSheetWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(16);

    auto* title = new QLabel("This share is in use", this);
    title->setObjectName("busyTitle");
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = title->font();
    // pointSizeF() is -1 for a font sized in pixels, and scaling that would ask for a negative
    // size, so such a font keeps its size. A 10 point font becomes 14 points here.
    if (titleFont.pointSizeF() > 0) titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    column->addWidget(title, 0, Qt::AlignLeft);

    message_ = new QLabel(kMessage, this);
    message_->setObjectName("busyMessage");
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    column->addWidget(message_);

    // A nested layout holds the place between the message and the buttons, so path lines that are
    // added later still land there.
    pathsLayout_ = new QVBoxLayout();
    pathsLayout_->setSpacing(16);
    column->addLayout(pathsLayout_);

    auto* row = new QHBoxLayout();
    showApps_ = plainButton("Show Apps…", this);
    showApps_->setObjectName("busyShowApps");
    showApps_->setToolTip("Show apps using this share");
    showApps_->setAccessibleName("Show apps using this share");
    retry_ = plainButton("Retry Unmount", this);
    retry_->setObjectName("busyRetry");
    keep_ = plainButton("Keep Mounted", this);
    keep_->setObjectName("busyKeepMounted");
    force_ = plainButton("Force Unmount…", this);
    force_->setObjectName("busyForceUnmount");
    row->addWidget(showApps_);
    row->addWidget(retry_);
    row->addStretch(1);
    row->addWidget(keep_);
    row->addWidget(force_);
    column->addLayout(row);

    // The slot refers to the std::function inside actions_ and makes no copy. That member lives as
    // long as the sheet, which is also the context object of the connections. An empty callback
    // makes the click do nothing.
    const auto run = [](const std::function<void()>& action) {
        return [&action] {
            if (action) action();
        };
    };
    connect(showApps_, &QPushButton::clicked, this, run(actions_.showApps));
    connect(retry_, &QPushButton::clicked, this, run(actions_.retry));
    connect(keep_, &QPushButton::clicked, this, run(actions_.keepMounted));
    connect(force_, &QPushButton::clicked, this, run(actions_.forceUnmount));

    updateContent(content);
    applyColors();
}

void BusyShareSheet::updateContent(const BusySheetContent& content) {
    std::optional<Uuid> appsShare;
    if (content.appsShare) appsShare = content.appsShare->id;
    // hasContent_ lets the first call through: content without paths and without an apps share
    // equals the members' initial values, and returning then would leave Show Apps enabled.
    if (hasContent_ && shownPaths_ == content.paths && shownAppsShare_ == appsShare) return;
    hasContent_ = true;
    shownPaths_ = content.paths;
    shownAppsShare_ = appsShare;
    // The old labels are deleted at once, so their pointers must leave paths_ before it is filled
    // again; pathLabels() hands out copies of these pointers, which do not outlast a change of
    // content.
    for (QLabel* label : paths_) {
        pathsLayout_->removeWidget(label);
        delete label;
    }
    paths_.clear();
    QFont callout = font();
    if (callout.pointSizeF() > 0) callout.setPointSizeF(callout.pointSizeF() * 0.95);
    for (const std::string& path : content.paths) {
        auto* label = new QLabel(QString::fromStdString(path), this);
        label->setObjectName("busyPath");
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setFont(callout);
        pathsLayout_->addWidget(label);
        paths_.push_back(label);
    }
    showApps_->setEnabled(content.appsShare.has_value());
}

void BusyShareSheet::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) applyColors();
}

void BusyShareSheet::applyColors() {
    if (!message_) return;  // a palette change while the sheet is built
    QPalette secondary = message_->palette();
    // The colour comes from the sheet's palette, not the label's, so setting it on the label does
    // not feed back into the next calculation.
    secondary.setColor(QPalette::WindowText, secondaryLabel(palette()));
    if (message_->palette() != secondary) message_->setPalette(secondary);
}

}  // namespace drivlet::ui
