#include "ui/helper/qt/mount_folder_helper_guidance_view.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/common/qt/drivlet_palette.hpp"
#include "ui/common/qt/symbol_icon.hpp"
#include "ui/helper/helper_setup_text.hpp"
#include "ui/helper/qt/activation_refresh.hpp"
#include "ui/helper/qt/caption_label.hpp"

namespace drivlet::ui {

namespace {

// clang-format off
const char* const kPurpose = "Drivlet needs a small helper to create the local folders it mounts your shares into. The helper only receives folder names, never passwords.";
const char* const kFirstStep = "Turning it on asks once for an administrator password at the privilege prompt. You can also do this later in Drivlet's Settings.";
// clang-format on
const char* const kSetUpTitle = "Set Up Helper…";
const char* const kCheckAgainTitle = "Check Again";

constexpr int kWidth = 470;
constexpr int kPadding = 22;
constexpr int kSpacing = 14;
// The error's room, in lines of its text: what systemctl says of a failed change fits whole.
constexpr int kErrorLines = 7;

}  // namespace

MountFolderHelperGuidanceView::MountFolderHelperGuidanceView(
    std::shared_ptr<MountFolderHelperController> controller, MainExecutor& executor,
    std::function<void()> hide, QWidget* parent)
    : QWidget(parent),
      controller_(std::move(controller)),
      executor_(executor),
      hide_(std::move(hide)) {
    setObjectName("mountFolderHelperGuidance");
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kSpacing);

    // The title: a symbol and the heading in a large, semibold font.
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    QFont titleFont = font();
    titleFont.setPointSizeF(font().pointSizeF() * 1.35);
    titleFont.setWeight(QFont::DemiBold);
    auto* symbol = new QLabel(this);
    const int side = QFontMetrics(titleFont).height();
    symbol->setPixmap(SymbolIcon::icon("externaldrive.badge.checkmark",
                                       palette().color(QPalette::WindowText), side)
                          .pixmap(side, side));
    auto* title = new QLabel("Set up the mount folder helper", this);
    title->setObjectName("guidanceTitle");
    title->setTextFormat(Qt::PlainText);
    title->setFont(titleFont);
    titleRow->addWidget(symbol);
    titleRow->addWidget(title, 1);
    column->addLayout(titleRow);

    auto* purpose = new QLabel(kPurpose, this);
    purpose->setTextFormat(Qt::PlainText);
    purpose->setWordWrap(true);
    column->addWidget(purpose);

    // The secondary colour at the default size.
    nextStep_ = new CaptionLabel(CaptionLabel::Style::hint, this);
    nextStep_->setObjectName("guidanceNextStep");
    nextStep_->setFont(font());
    // It may name a command for an administrator.
    nextStep_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(nextStep_);

    errorArea_ = new QScrollArea(this);
    errorArea_->setObjectName("guidanceErrorArea");
    errorArea_->setFrameShape(QFrame::NoFrame);
    errorArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    errorArea_->setWidgetResizable(true);
    errorArea_->viewport()->setAutoFillBackground(false);
    errorText_ = new CaptionLabel(CaptionLabel::Style::error, errorArea_);
    errorText_->setObjectName("guidanceError");
    errorText_->setAutoFillBackground(false);
    errorArea_->setWidget(errorText_);
    column->addWidget(errorArea_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    notNow_ = new QPushButton("Not Now", this);
    notNow_->setObjectName("guidanceNotNow");
    notNow_->setAutoDefault(false);
    primary_ = new QPushButton(this);
    primary_->setObjectName("guidancePrimary");
    primary_->setDefault(true);
    applyDrivletPrimaryAction(primary_);
    buttons->addWidget(notNow_);
    buttons->addWidget(primary_);
    column->addLayout(buttons);

    keepRoomForEveryState();

    connect(notNow_, &QPushButton::clicked, this, &MountFolderHelperGuidanceView::notNow);
    connect(primary_, &QPushButton::clicked, this, &MountFolderHelperGuidanceView::setUp);

    redrawLater_.follow(subscriptions_, controller_->state, controller_->error,
                        controller_->isChanging);
    new ActivationRefresh(
        this, [this] { controller_->refresh(); }, ActivationRefresh::OnShow::skip);
    redraw();
}

void MountFolderHelperGuidanceView::keepRoomForEveryState() {
    // The sheet opens in whatever state the helper is found in, and the state may change while
    // it is open: the next step keeps the room of its longest text, and an error its first
    // line, so that the sheet has one height on every start and its buttons never move under
    // the pointer when a text changes.
    const int textWidth = kWidth - 2 * kPadding;
    int room = 0;
    for (const QString& text :
         {QString(kFirstStep), QString::fromStdString(helperBlockedByAdministratorText())}) {
        nextStep_->setText(text);
        room = std::max(room, nextStep_->heightForWidth(textWidth));
    }
    nextStep_->setMinimumHeight(room);
    nextStep_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QString lines = QStringLiteral("Error");
    for (int line = 1; line < kErrorLines; ++line) lines += QStringLiteral("\nError");
    errorText_->setText(lines);
    errorArea_->setFixedHeight(errorText_->heightForWidth(textWidth));
    errorText_->setText(QString());
    errorText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // "Not Now" stays where it is when the primary button's title changes.
    int widest = 0;
    for (const char* title : {kSetUpTitle, kCheckAgainTitle}) {
        primary_->setText(title);
        widest = std::max(widest, primary_->sizeHint().width());
    }
    primary_->setMinimumWidth(widest);
}

void MountFolderHelperGuidanceView::redraw() {
    // A blocked helper waits for an administrator: the primary button looks again, and the
    // sheet closes by itself once the helper is found enabled.
    const bool blocked = *controller_->state == MountFolderHelperState::requiresApproval;
    nextStep_->setText(blocked ? QString::fromStdString(helperBlockedByAdministratorText())
                               : QString(kFirstStep));
    primary_->setText(blocked ? kCheckAgainTitle : kSetUpTitle);
    primary_->setEnabled(!*controller_->isChanging);
    const std::optional<std::string>& error = *controller_->error;
    const QString errorText = error ? QString::fromStdString(*error) : QString();
    if (errorText_->text() != errorText) {
        errorText_->setText(errorText);
        errorArea_->verticalScrollBar()->setValue(0);
    }
    errorText_->setVisible(error.has_value());
}

void MountFolderHelperGuidanceView::keyPressEvent(QKeyEvent* event) {
    // Return is the primary button's, wherever the sheet's focus is.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (primary_->isEnabled()) primary_->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MountFolderHelperGuidanceView::notNow() {
    controller_->guidanceDismissed.set(true);
    controller_->defaults().setBool(kMountFolderHelperGuidanceDismissedKey, true);
    if (hide_) hide_();
}

void MountFolderHelperGuidanceView::setUp() {
    if (*controller_->state == MountFolderHelperState::requiresApproval) {
        controller_->refresh();
        return;
    }
    spawn(executor_, controller_->setUp());
}

}  // namespace drivlet::ui
