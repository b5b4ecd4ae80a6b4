/*
 * Builds the section's widgets once in the constructor and afterwards rewrites their texts,
 * visibility and check state from the controller. A click runs toggled(), which starts the change
 * on the controller and touches no widget. The outcome comes back through the controller's
 * published fields, whose changes lead redrawLater_ to call redraw(). Because redraw() reads
 * everything afresh and keeps no state of its own, it can run at any time once the constructor has
 * made the widgets.
 */
#include "ui/helper/qt/mount_folder_helper_settings_view.hpp"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "ui/common/qt/info_control.hpp"
#include "ui/helper/helper_setup_text.hpp"
#include "ui/helper/helper_version_detail.hpp"
#include "ui/helper/qt/activation_refresh.hpp"
#include "ui/helper/qt/caption_label.hpp"

namespace drivlet::ui {

namespace {

// clang-format off
const char* const kExplanation = "Drivlet uses a helper that runs as root only to create your selected mount folders directly under /Volumes. It receives folder names, never share passwords. Turning it on asks once for an administrator password at the privilege prompt. Existing folders and mounts are checked by Drivlet before use.";
// clang-format on

}  // namespace

MountFolderHelperSettingsView::MountFolderHelperSettingsView(
    std::shared_ptr<MountFolderHelperController> controller, MainExecutor& executor,
    QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)), executor_(executor) {
    setObjectName("mountFolderHelperSettings");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    toggle_ = new QCheckBox("Mount folder helper");
    toggle_->setObjectName("helperToggle");
    control_ = new InfoControl("Mount folder helper", kExplanation, toggle_, this);
    column->addWidget(control_);

    auto* hint = new CaptionLabel(CaptionLabel::Style::hint, this);
    hint->setText("Approve once to create mount folders without repeated administrator prompts.");
    column->addWidget(hint);

    // Only an administrator can lift a mask; the command is selectable so it can be copied.
    approvalText_ = new CaptionLabel(CaptionLabel::Style::hint, this);
    approvalText_->setObjectName("helperApprovalText");
    // This text is fixed, so redraw() only switches the label's visibility; the status, version
    // and error labels get their texts there.
    approvalText_->setText(QString::fromStdString(helperBlockedByAdministratorText()));
    approvalText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(approvalText_);

    statusText_ = new CaptionLabel(CaptionLabel::Style::hint, this);
    statusText_->setObjectName("helperStatusText");
    versionText_ = new CaptionLabel(CaptionLabel::Style::hint, this);
    versionText_->setObjectName("helperVersionText");
    // It may name a command for an administrator.
    versionText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorText_ = new CaptionLabel(CaptionLabel::Style::error, this);
    errorText_->setObjectName("helperErrorText");
    column->addWidget(statusText_);
    column->addWidget(versionText_);
    column->addWidget(errorText_);

    // Connected before the first redraw(), which may change the check state itself; the signal
    // blocker there keeps that from counting as a click.
    connect(toggle_, &QCheckBox::toggled, this, &MountFolderHelperSettingsView::toggled);

    // These are the four published fields redraw() reads. Another one read there has to be added
    // here too, or its change would not show until something else caused a redraw. The manager's
    // registration and status message are not followed, only read again on a redraw.
    redrawLater_.follow(subscriptions_, controller_->state, controller_->error,
                        controller_->isChanging, controller_->version);
    new ActivationRefresh(
        this, [this] { controller_->refresh(); }, ActivationRefresh::OnShow::refresh);
    // Shows what the controller holds now; what a later refresh finds arrives through the followed
    // fields.
    redraw();
}

void MountFolderHelperSettingsView::redraw() {
    const MountFolderHelperState state = *controller_->state;
    {
        // A copy that may not manage the helper still shows whether it is on, where the
        // registration can be read.
        const MountFolderHelperState shown =
            state == MountFolderHelperState::unavailable
                ? controller_->manager().standingRegistration().value_or(state)
                : state;
        // setChecked() emits toggled() when the value changes. Without the blocker, a helper found
        // to be enabled while the box is off would make this redraw call setEnabled(true) on the
        // controller, as if the user had clicked.
        const QSignalBlocker quiet(toggle_);
        // A helper that awaits approval counts as on, so the switch stays checked while
        // approvalText_ says what is left to do.
        toggle_->setChecked(shown == MountFolderHelperState::enabled ||
                            shown == MountFolderHelperState::requiresApproval);
    }
    // Tests the real state, not `shown`: with state unavailable and a standing registration of
    // enabled, the box is checked but cannot be clicked. A running change also locks it, so a
    // second one cannot be started from here meanwhile.
    toggle_->setEnabled(!*controller_->isChanging && state != MountFolderHelperState::unavailable);

    approvalText_->setVisible(state == MountFolderHelperState::requiresApproval);
    const bool explains =
        state == MountFolderHelperState::unavailable || state == MountFolderHelperState::notFound;
    // The manager is asked for its message in these two states only. In the others the label keeps
    // its old text, which does no harm since it is hidden below.
    if (explains) {
        const std::optional<std::string> message = controller_->manager().statusMessage();
        statusText_->setText(QString::fromStdString(
            message.value_or("The system could not determine the mount folder helper status.")));
    }
    statusText_->setVisible(explains);

    const std::optional<std::string> version = helperVersionDetail(*controller_->version);
    versionText_->setText(version ? QString::fromStdString(*version) : QString());
    versionText_->setVisible(version.has_value());
    // Set on every redraw, so that help for an earlier version does not linger. The accessible
    // description repeats the tooltip for those who cannot hover.
    const QString help =
        QString::fromStdString(helperVersionDetailHelp(*controller_->version).value_or(""));
    versionText_->setToolTip(help);
    versionText_->setAccessibleDescription(help);

    const std::optional<std::string>& error = *controller_->error;
    errorText_->setText(error ? QString::fromStdString(*error) : QString());
    errorText_->setVisible(error.has_value());
}

// The box has already flipped when this runs. If the change does not take effect, the next redraw
// sets the box back to what the controller's state says.
void MountFolderHelperSettingsView::toggled(bool on) {
    spawn(executor_, controller_->setEnabled(on));
}

}  // namespace drivlet::ui
