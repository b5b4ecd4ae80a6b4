/*
 * Shows the login item controller's state and sends the user's switch back to it. Data runs one
 * way round: a click spawns setEnabled on the controller, changes in its state, error or
 * isChanging schedule a redraw, and redraw() reads all three afresh and updates the widgets from
 * them. The view keeps no copy of that state, so a switch that was flipped but not accepted goes
 * back to what the controller reports at the next redraw.
 */
#include "app/settings/qt/login_settings_view.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "ui/helper/qt/activation_refresh.hpp"
#include "ui/helper/qt/caption_label.hpp"

namespace drivlet {

namespace {
// clang-format off
const char* const kReconnectionNote = "Automatic reconnection runs while Drivlet is open. Choose which shares reconnect separately.";
// clang-format on
}  // namespace

using ui::ActivationRefresh;
using ui::CaptionLabel;

LoginSettingsView::LoginSettingsView(std::shared_ptr<LoginItemController> controller,
                                     MainExecutor& executor, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)), executor_(executor) {
    setObjectName("loginSettings");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    toggle_ = new QCheckBox("Launch at login", this);
    toggle_->setObjectName("loginToggle");
    column->addWidget(toggle_);

    approvalRow_ = new QWidget(this);
    auto* approval = new QHBoxLayout(approvalRow_);
    approval->setContentsMargins(0, 0, 0, 0);
    auto* approvalText = new CaptionLabel(CaptionLabel::Style::hint, approvalRow_);
    approvalText->setText(
        "Allow Drivlet among the desktop’s startup applications to finish enabling launch at "
        "login.");
    openSettings_ = new QPushButton("Open Settings…", approvalRow_);
    openSettings_->setObjectName("loginOpenSettings");
    approval->addWidget(approvalText, 1);
    approval->addWidget(openSettings_);
    column->addWidget(approvalRow_);

    statusText_ = new CaptionLabel(CaptionLabel::Style::hint, this);
    statusText_->setObjectName("loginStatusText");
    errorText_ = new CaptionLabel(CaptionLabel::Style::error, this);
    errorText_->setObjectName("loginErrorText");
    auto* note = new CaptionLabel(CaptionLabel::Style::hint, this);
    note->setText(kReconnectionNote);
    column->addWidget(statusText_);
    column->addWidget(errorText_);
    column->addWidget(note);

    connect(toggle_, &QCheckBox::toggled, this,
            [this](bool on) { spawn(executor_, controller_->setEnabled(on)); });
    connect(openSettings_, &QPushButton::clicked, this,
            [this] { controller_->manager().openSystemSettings(); });

    redrawLater_.follow(subscriptions_, controller_->state, controller_->error,
                        controller_->isChanging);
    new ActivationRefresh(
        this, [this] { controller_->refresh(); }, ActivationRefresh::OnShow::refresh);
    redraw();
}

void LoginSettingsView::redraw() {
    const LoginItemState state = *controller_->state;
    {
        // setChecked() emits toggled just as a click does; without the blocker, showing a state
        // that changed elsewhere would send a new setEnabled request to the controller.
        const QSignalBlocker quiet(toggle_);
        // Pending approval counts as on, so the next click in that state sends setEnabled(false).
        toggle_->setChecked(state == LoginItemState::enabled ||
                            state == LoginItemState::requiresApproval);
    }
    // notFound leaves the switch usable beside its explanation; with unavailable, or while a
    // change is in flight, it is disabled.
    toggle_->setEnabled(!*controller_->isChanging && state != LoginItemState::unavailable);
    approvalRow_->setVisible(state == LoginItemState::requiresApproval);
    const bool explains = state == LoginItemState::notFound || state == LoginItemState::unavailable;
    if (explains) {
        // The fallback applies only when the manager gives no message at all. In other states the
        // old text stays in the label, which is then hidden.
        statusText_->setText(QString::fromStdString(controller_->manager().statusMessage().value_or(
            "The system could not determine launch-at-login availability for this copy of "
            "Drivlet.")));
    }
    statusText_->setVisible(explains);
    const std::optional<std::string>& error = *controller_->error;
    errorText_->setText(error ? QString::fromStdString(*error) : QString());
    // Visibility follows the optional, not its text: an empty error string would still show the
    // label.
    errorText_->setVisible(error.has_value());
}

}  // namespace drivlet
